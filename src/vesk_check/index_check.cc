#include "vesk_check/index_check.h"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <set>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "morvane/directory/managed_directory.h"
#include "morvane/directory/mmap_directory.h"
#include "morvane/index/index_meta.h"
#include "vesk_check/describe.h"
#include "vesk_check/segment_check.h"

namespace vesk_check {

namespace {

constexpr const char* META_FILE = "meta.json";

// The engine reads ".managed.json" (the files it may collect) before it
// opens an index, and refuses the index when the list cannot be read. It
// registers every file before creating it, so a segment file missing from
// the list means the list was damaged (and that garbage collection would
// never remove the file). Entries of files that do not exist are normal
// after a crash.
void check_managed_list(const std::filesystem::path& index_dir,
                        const std::vector<morvane::SegmentMeta>& segments, CheckReport& report) {
  const Location location{"", std::string(morvane::MANAGED_FILEPATH), ""};
  auto directory = morvane::MmapDirectory::open(index_dir);
  if (!directory) return;
  auto managed = morvane::ManagedDirectory::wrap(
      std::make_unique<morvane::MmapDirectory>(std::move(directory).value()));
  if (!managed) {
    add_problem(report.problems, location, managed.error().to_string());
    return;
  }
  const std::set<std::filesystem::path> listed = managed->list_managed_files();
  size_t unlisted = 0;
  std::string first;
  for (const morvane::SegmentMeta& segment : segments) {
    for (const std::string& file : segment.list_files()) {
      if (listed.contains(file) || !std::filesystem::exists(index_dir / file)) continue;
      if (unlisted++ == 0) first = file;
    }
  }
  if (unlisted > 0) {
    add_problem(report.problems, location,
                fmt::format("does not list {} file(s) of the index, {} the first", unlisted, first));
  }
}

}  // namespace

CheckReport check_index(const std::filesystem::path& index_dir, const CheckOptions& options) {
  CheckReport report;
  auto directory = morvane::MmapDirectory::open(index_dir);
  if (!directory) {
    add_problem(report.problems, Location{},
                "cannot open the index directory: " + describe(std::move(directory).error()));
    return report;
  }
  const Location meta_location{"", META_FILE, ""};
  report.files = 1;
  auto registry = morvane::SegmentMetaRegistry::create();
  auto meta = morvane::load_metas(*directory, registry);
  if (!meta) {
    add_problem(report.problems, meta_location,
                "cannot read the index metadata: " + meta.error().to_string());
    return report;
  }

  std::set<std::string> seen;
  std::vector<morvane::SegmentMeta> segments;
  for (const morvane::SegmentMeta& segment : meta->segments) {
    if (!seen.insert(segment.id().uuid_string()).second) {
      add_problem(report.problems, meta_location,
                  "segment " + segment.id().uuid_string() + " is listed twice");
      continue;
    }
    if (segment.num_deleted_docs() > segment.max_doc()) {
      add_problem(report.problems, meta_location,
                  "segment " + segment.id().uuid_string() + " deletes more documents than it has");
      continue;
    }
    segments.push_back(segment);
  }

  // One task per segment part, the biggest segments first so that the
  // last tasks to start are short; results are kept in segment order.
  struct Task {
    size_t segment;
    SegmentPart part;
  };
  std::vector<Task> tasks;
  for (size_t i = 0; i < segments.size(); ++i) {
    for (SegmentPart part : ALL_SEGMENT_PARTS) tasks.push_back({i, part});
  }
  std::stable_sort(tasks.begin(), tasks.end(), [&](const Task& a, const Task& b) {
    return segments[a.segment].max_doc() > segments[b.segment].max_doc();
  });
  constexpr size_t NUM_PARTS = std::size(ALL_SEGMENT_PARTS);
  std::vector<SegmentCheckResult> results(tasks.size());
  size_t num_threads = options.num_threads != 0 ? options.num_threads
                                                : std::max(1u, std::thread::hardware_concurrency());
  num_threads = std::min(num_threads, tasks.size());
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i = next++; i < tasks.size(); i = next++) {
      const Task& task = tasks[i];
      results[task.segment * NUM_PARTS + static_cast<size_t>(task.part)] =
          check_segment_part(*directory, segments[task.segment], meta->schema, task.part);
    }
  };
  if (num_threads <= 1) {
    work();
  } else {
    std::vector<std::jthread> workers;
    for (size_t t = 0; t < num_threads; ++t) workers.emplace_back(work);
  }

  check_managed_list(index_dir, segments, report);
  report.segments = segments.size();
  for (SegmentCheckResult& result : results) {
    report.files += result.files;
    for (Problem& problem : result.problems) report.problems.push_back(std::move(problem));
  }
  return report;
}

}  // namespace vesk_check
