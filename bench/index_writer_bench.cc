// Indexing throughput of the index writer over the benchmark corpus, with 1
// and 2 worker threads, the final commit included; then the background
// merges it started, and the size of the committed index.
//
// The corpus (bench_corpus.h) is parsed and copied before timing; the timed
// region creates the writer on an empty index in a temporary directory on
// disk, adds every document from this thread, and commits. The overall
// memory budget (VESK_WRITER_BUDGET, default 50,000,000 bytes, what the
// service gives each database) is split evenly between the workers.
//
// Reported: documents/s and JSON MB/s including the commit; the time to
// finish the merges the commit started; the index size (every file after
// the merges) divided by the corpus's JSON bytes; the peak of anonymous
// resident memory (sampled every 5 ms, merges included) minus its value
// before the writer existed (the parsed corpus and its copy), against the
// budget; documents per CPU second of the whole process, which hold up
// better than wall time on a busy machine. The allocator's arenas are capped
// as the server caps them (limit_malloc_arenas).
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_corpus.h"
#include "peak_sampler.h"
#include "morvane/common/malloc_arenas.h"
#include "morvane/index/index.h"
#include "morvane/merger/merge_policy.h"
#include "morvane/writer/index_writer.h"

namespace {

using Clock = std::chrono::steady_clock;

const vesk_bench::CorpusDocs& corpus() {
  static const vesk_bench::CorpusDocs loaded =
      vesk_bench::read_corpus(vesk_bench::corpus_schema(), nullptr, UINT64_MAX);
  return loaded;
}

// Anonymous resident memory (heap and stacks, not the mapped index files,
// whose pages the kernel may drop at will), from /proc/self/status.
double anon_rss_mb() {
  double kb = 0;
  if (FILE* f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, f) != nullptr) {
      if (std::sscanf(line, "RssAnon: %lf kB", &kb) == 1) break;
    }
    std::fclose(f);
  }
  return kb / 1024.0;
}

double process_cpu_s() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// VESK_NO_MERGES=1: the writer never merges, to tell its own cost and
// memory from the merges'.
class NoMerges final : public morvane::merger::MergePolicy {
 public:
  std::vector<morvane::merger::MergeCandidate> compute_merge_candidates(
      std::span<const morvane::SegmentMeta>) const override {
    return {};
  }
};

uint64_t directory_bytes(const std::filesystem::path& dir) {
  uint64_t total = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.is_regular_file()) total += entry.file_size();
  }
  return total;
}

void BM_IndexWriter(benchmark::State& state) {
  morvane::limit_malloc_arenas();
  const vesk_bench::CorpusDocs& c = corpus();
  if (!c.error.empty()) {
    state.SkipWithError(c.error.c_str());
    return;
  }
  const auto threads = static_cast<size_t>(state.range(0));
  const uint64_t budget = vesk_bench::env_u64("VESK_WRITER_BUDGET", 50'000'000);
  const morvane::Schema schema = vesk_bench::corpus_schema();
  double merge_s = 0;
  double size_ratio = 0;
  double rss_before = 0;
  double rss_peak = 0;
  double cpu_s = 0;
  size_t segments = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("vesk-writer-bench-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::vector<morvane::CompactDoc> documents;
    documents.reserve(c.operations.size());
    for (const auto& operation : c.operations) documents.push_back(operation.document);
    std::optional<morvane::Index> index =
        morvane::IndexBuilder().schema(schema).create_in_dir(dir).value();
    rss_before = anon_rss_mb();
    std::optional<vesk_bench::PeakSampler> sampler(std::in_place, anon_rss_mb,
                                                  std::chrono::milliseconds(5));
    const double cpu_start = process_cpu_s();
    state.ResumeTiming();

    std::shared_ptr<const morvane::merger::MergePolicy> policy;
    if (vesk_bench::env_u64("VESK_NO_MERGES", 0) != 0) policy = std::make_shared<NoMerges>();
    auto created = morvane::writer::IndexWriter::create_with_threads(*index, threads,
                                                                     budget / threads, policy);
    if (!created) {
      state.SkipWithError(created.error().to_string().c_str());
      return;
    }
    std::optional<morvane::writer::IndexWriter> writer(std::move(created).value());
    for (auto& document : documents) {
      if (auto added = writer->add_document(std::move(document)); !added) {
        state.SkipWithError(added.error().to_string().c_str());
        return;
      }
    }
    if (auto committed = writer->commit(); !committed) {
      state.SkipWithError(committed.error().to_string().c_str());
      return;
    }

    state.PauseTiming();
    cpu_s = process_cpu_s() - cpu_start;
    const auto merge_start = Clock::now();
    writer->wait_merging_threads();
    merge_s = std::chrono::duration<double>(Clock::now() - merge_start).count();
    segments = index->searchable_segment_ids().value().size();
    writer.reset();
    rss_peak = sampler->peak();
    sampler.reset();
    size_ratio = static_cast<double>(directory_bytes(dir)) / static_cast<double>(c.json_bytes);
    index.reset();
    std::filesystem::remove_all(dir);
    state.ResumeTiming();
  }
  const double docs = static_cast<double>(c.operations.size());
  const double runs = static_cast<double>(state.iterations());
  state.counters["docs_per_s"] = benchmark::Counter(docs * runs, benchmark::Counter::kIsRate);
  state.counters["json_MB_per_s"] = benchmark::Counter(
      static_cast<double>(c.json_bytes) / 1e6 * runs, benchmark::Counter::kIsRate);
  state.counters["docs"] = docs;
  state.counters["threads"] = static_cast<double>(threads);
  state.counters["budget_MB"] = static_cast<double>(budget) / 1e6;
  state.counters["docs_per_cpu_s"] = docs * runs / cpu_s;
  state.counters["writer_anon_rss_MB"] = rss_peak - rss_before;
  state.counters["merge_wait_s"] = merge_s;
  state.counters["segments_after_merges"] = static_cast<double>(segments);
  state.counters["index_over_json"] = size_ratio;
}

BENCHMARK(BM_IndexWriter)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace
