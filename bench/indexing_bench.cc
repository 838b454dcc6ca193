// Indexing throughput of one segment writer over the benchmark corpus
// (../shared/corpus: one JSON object per line with "id", "title", "body").
//
// Schema: title and body as text with positions ("default" analyzer),
// stored; id as u64 indexed, fast and stored. The JSON is parsed into
// CompactDocs before timing; the timed region creates the segment writer(s),
// adds every document and finalizes, writing to a temporary directory on
// disk. A new segment is started whenever the writer's memory usage reaches
// the budget minus 1,000,000 bytes, checked every 1,000 documents (as an
// indexing worker checks after each batch).
//
// Environment:
//   VESK_CORPUS         the corpus file (the benchmark is skipped without it)
//   VESK_CORPUS_LIMIT   index only the first N documents
//   VESK_INDEX_BUDGET   the per-writer memory budget in bytes (default 2 GB,
//                       enough for the 1,000,000-document corpus in one
//                       segment)
// Reported: documents/s, MB/s of JSON input, peak RSS (ru_maxrss, which
// includes the parsed corpus; rss_corpus_MB is the peak before indexing),
// the writer's own peak memory usage, segments written.
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "morvane/directory/mmap_directory.h"
#include "morvane/index/index.h"
#include "morvane/index/index_settings.h"
#include "morvane/index/segment.h"
#include "morvane/indexer/operation.h"
#include "morvane/indexer/segment_writer.h"
#include "morvane/schema/schema.h"

#include "bench_corpus.h"

namespace {

using morvane::Index;
using morvane::IndexBuilder;
using morvane::Schema;
using morvane::indexer::AddOperation;
using morvane::indexer::SegmentWriter;

constexpr uint64_t DEFAULT_BUDGET = 2'000'000'000;
constexpr uint32_t BATCH = 1000;
constexpr uint64_t FLUSH_MARGIN = 1'000'000;

struct Corpus {
  Schema schema;
  std::vector<AddOperation> operations;
  uint64_t json_bytes = 0;
  std::string error;
};

using vesk_bench::env_u64;

const Corpus& corpus() {
  static const Corpus* loaded = [] {
    auto* c = new Corpus;
    c->schema = vesk_bench::corpus_schema();
    vesk_bench::CorpusDocs docs = vesk_bench::read_corpus(c->schema, nullptr, UINT64_MAX);
    c->operations = std::move(docs.operations);
    c->json_bytes = docs.json_bytes;
    c->error = std::move(docs.error);
    return c;
  }();
  return *loaded;
}

void BM_IndexCorpusOneWriter(benchmark::State& state) {
  const Corpus& c = corpus();
  if (!c.error.empty()) {
    state.SkipWithError(c.error.c_str());
    return;
  }
  const uint64_t budget = env_u64("VESK_INDEX_BUDGET", DEFAULT_BUDGET);
  // Arg 1: the document store compresses on its own thread (the default
  // setting, so a second core works too); arg 0: everything on this thread.
  const bool dedicated_store_thread = state.range(0) != 0;
  uint64_t segments = 0;
  size_t peak_mem_usage = 0;
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  // CPU seconds spent indexing: on this thread, and in the whole process
  // (with the store's compressor thread). On a loaded machine these say
  // more than the wall time.
  double thread_cpu_s = 0;
  double process_cpu_s = 0;
  auto cpu_seconds = [](int who) {
    rusage r{};
    getrusage(who, &r);
    return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
  };
  for (auto _ : state) {
    state.PauseTiming();
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("vesk-indexing-bench-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    morvane::IndexSettings settings;
    settings.docstore_compress_dedicated_thread = dedicated_store_thread;
    std::optional<Index> index =
        IndexBuilder().schema(c.schema).settings(settings).create_in_dir(dir).value();
    state.ResumeTiming();
    const double thread_start = cpu_seconds(RUSAGE_THREAD);
    const double process_start = cpu_seconds(RUSAGE_SELF);

    segments = 0;
    std::optional<SegmentWriter> writer;
    for (size_t i = 0; i < c.operations.size(); ++i) {
      if (!writer) {
        auto created = SegmentWriter::for_segment(budget, index->new_segment());
        if (!created) {
          state.SkipWithError(created.error().to_string().c_str());
          return;
        }
        writer.emplace(std::move(created).value());
      }
      if (auto added = writer->add_document(c.operations[i]); !added) {
        state.SkipWithError(added.error().to_string().c_str());
        return;
      }
      if ((i + 1) % BATCH == 0 && writer->mem_usage() + FLUSH_MARGIN >= budget) {
        peak_mem_usage = std::max(peak_mem_usage, writer->mem_usage());
        if (auto done = std::move(*writer).finalize(); !done) {
          state.SkipWithError(done.error().to_string().c_str());
          return;
        }
        writer.reset();
        ++segments;
      }
    }
    if (writer) {
      peak_mem_usage = std::max(peak_mem_usage, writer->mem_usage());
      if (auto done = std::move(*writer).finalize(); !done) {
        state.SkipWithError(done.error().to_string().c_str());
        return;
      }
      ++segments;
    }
    thread_cpu_s += cpu_seconds(RUSAGE_THREAD) - thread_start;
    process_cpu_s += cpu_seconds(RUSAGE_SELF) - process_start;

    state.PauseTiming();
    index.reset();
    std::filesystem::remove_all(dir);
    state.ResumeTiming();
  }
  const double docs = static_cast<double>(c.operations.size());
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * c.operations.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.json_bytes));
  state.counters["docs_per_s"] =
      benchmark::Counter(docs * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["json_MB_per_s"] = benchmark::Counter(
      static_cast<double>(c.json_bytes) / 1e6 * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
  // The parsed corpus alone, before any writer existed.
  state.counters["rss_corpus_MB"] = static_cast<double>(before.ru_maxrss) / 1024.0;
  state.counters["writer_peak_mem_MB"] = static_cast<double>(peak_mem_usage) / 1e6;
  state.counters["segments"] = static_cast<double>(segments);
  state.counters["docs_per_thread_cpu_s"] =
      docs * static_cast<double>(state.iterations()) / thread_cpu_s;
  state.counters["docs_per_process_cpu_s"] =
      docs * static_cast<double>(state.iterations()) / process_cpu_s;
  state.counters["docs"] = docs;
  state.counters["budget_MB"] = static_cast<double>(budget) / 1e6;
}

BENCHMARK(BM_IndexCorpusOneWriter)
    ->ArgName("store_thread")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace
