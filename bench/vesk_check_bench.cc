// Time of vesk-check's full check (check_index) over an index built from the
// benchmark corpus, with 1 and 2 segments checked at the same time.
//
// The index is built once, before timing, by the index writer (2 workers,
// 50,000,000 bytes, merges finished). VESK_CHECK_INDEX names a directory to
// keep it in: an index already there is reused and left in place, so that
// the vesk-check program can be timed on the same index; without it the
// index goes to a temporary directory removed at exit. The corpus is the
// file named by VESK_CORPUS (at most VESK_CORPUS_LIMIT documents).
//
// Reported: seconds per full check and documents checked per second.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "bench_corpus.h"
#include "morvane/directory/mmap_directory.h"
#include "morvane/index/index.h"
#include "morvane/index/index_meta.h"
#include "morvane/writer/index_writer.h"
#include "vesk_check/index_check.h"

namespace {

constexpr uint64_t WRITER_BUDGET = 50'000'000;

struct BenchIndex {
  std::filesystem::path dir;
  bool remove_at_exit = false;
  uint64_t num_docs = 0;
  std::string error;

  ~BenchIndex() {
    if (remove_at_exit) {
      std::error_code ignored;
      std::filesystem::remove_all(dir, ignored);
    }
  }
};

uint64_t count_docs(const std::filesystem::path& dir) {
  auto directory = morvane::MmapDirectory::open(dir);
  if (!directory) return 0;
  auto meta = morvane::load_metas(*directory, morvane::SegmentMetaRegistry::create());
  if (!meta) return 0;
  uint64_t docs = 0;
  for (const auto& segment : meta->segments) docs += segment.max_doc();
  return docs;
}

void build(BenchIndex& b) {
  const vesk_bench::CorpusDocs corpus =
      vesk_bench::read_corpus(vesk_bench::corpus_schema(), nullptr, UINT64_MAX);
  if (!corpus.error.empty()) {
    b.error = corpus.error;
    return;
  }
  std::filesystem::create_directories(b.dir);
  auto index = morvane::IndexBuilder().schema(vesk_bench::corpus_schema()).create_in_dir(b.dir);
  if (!index) {
    b.error = index.error().to_string();
    return;
  }
  auto writer = morvane::writer::IndexWriter::create_with_threads(*index, 2, WRITER_BUDGET / 2);
  if (!writer) {
    b.error = writer.error().to_string();
    return;
  }
  for (const auto& operation : corpus.operations) {
    if (auto added = writer->add_document(operation.document); !added) {
      b.error = added.error().to_string();
      return;
    }
  }
  if (auto committed = writer->commit(); !committed) {
    b.error = committed.error().to_string();
    return;
  }
  writer->wait_merging_threads();
}

BenchIndex& bench_index() {
  static BenchIndex b = [] {
    BenchIndex out;
    const char* keep = std::getenv("VESK_CHECK_INDEX");
    if (keep != nullptr && *keep != '\0') {
      out.dir = keep;
    } else {
      out.dir =
          std::filesystem::temp_directory_path() / ("vesk-check-bench-" + std::to_string(getpid()));
      out.remove_at_exit = true;
    }
    if (!std::filesystem::exists(out.dir / "meta.json")) build(out);
    out.num_docs = count_docs(out.dir);
    std::printf("vesk_check_bench index %s: %llu documents\n", out.dir.c_str(),
                static_cast<unsigned long long>(out.num_docs));
    return out;
  }();
  return b;
}

void BM_CheckIndex(benchmark::State& state) {
  BenchIndex& b = bench_index();
  if (!b.error.empty()) {
    state.SkipWithError(b.error.c_str());
    return;
  }
  size_t problems = 0;
  for (auto _ : state) {
    const vesk_check::CheckReport report = vesk_check::check_index(
        b.dir, vesk_check::CheckOptions{static_cast<size_t>(state.range(0))});
    problems = report.problems.size();
  }
  if (problems != 0) state.SkipWithError("the index has problems");
  state.counters["docs_per_s"] =
      benchmark::Counter(static_cast<double>(b.num_docs) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}

BENCHMARK(BM_CheckIndex)->Arg(1)->Arg(2)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();

}  // namespace
