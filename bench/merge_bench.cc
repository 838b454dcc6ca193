// Merge throughput: N segments built from the benchmark corpus are merged
// into one by the IndexMerger, on disk (an mmap directory in the system
// temporary directory).
//
// Schema as in indexing_bench.cc: title and body as text with positions
// ("default" analyzer), stored; id as u64 indexed, fast and stored. The
// corpus is split into N equal runs of documents, each written as one
// segment before timing. deletes:0 merges them as they are (stores with
// enough blocks are stacked); deletes:1 merges the same segments with every
// tenth document deleted, so postings are filtered and stores rewritten
// document by document. The timed region is IndexMerger::open (which checks every
// source file's checksum) and write, into a fresh segment each iteration.
//
// Environment:
//   VESK_CORPUS         the corpus file (default
//                       /tmp/corpus/corpus-1000000-s42.jsonl; the benchmark
//                       is skipped when it cannot be read)
//   VESK_CORPUS_LIMIT   use only the first N documents (default 200000)
//   VESK_MERGE_SEGMENTS the number of source segments (default 8)
// Reported: MB/s of source segment bytes (every component file, footers and
// delete files included) per wall second and per process CPU second,
// documents/s, source and merged sizes, and the peak of the heap the merge
// itself held (merge_heap_peak_MB).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "morvane/common/bit_set.h"
#include "morvane/index/index.h"
#include "morvane/index/segment.h"
#include "morvane/indexer/operation.h"
#include "morvane/indexer/publish.h"
#include "morvane/indexer/segment_serializer.h"
#include "morvane/merger/index_merger.h"
#include "morvane/schema/schema.h"

#include "bench_corpus.h"
#include "peak_sampler.h"

namespace {

// Bytes the allocator has handed out, in every arena and in mapped blocks.
// Unlike resident memory it falls when the merge frees what it used, so its
// peak is the merge's own.
double heap_in_use_mb() {
  const struct mallinfo2 info = mallinfo2();
  return static_cast<double>(info.uordblks + info.hblkhd) / 1e6;
}

using morvane::Field;
using morvane::Index;
using morvane::IndexBuilder;
using morvane::Schema;
using morvane::Segment;
using morvane::SegmentComponent;
using morvane::SegmentMeta;
using morvane::indexer::AddOperation;

constexpr const char* DEFAULT_CORPUS = "/tmp/corpus/corpus-1000000-s42.jsonl";
constexpr uint64_t DEFAULT_LIMIT = 200'000;
constexpr uint64_t DEFAULT_SEGMENTS = 8;
// Every DELETE_EVERY-th document of a source is deleted in the deletes case.
constexpr uint32_t DELETE_EVERY = 10;

using vesk_bench::env_u64;

// The source segments, written once for every benchmark of the program.
struct Sources {
  std::filesystem::path dir;
  std::optional<Index> index;
  std::vector<SegmentMeta> metas;          // without deletes
  std::vector<SegmentMeta> deleted_metas;  // the same segments with deletes
  uint64_t num_docs = 0;
  std::string error;

  ~Sources() {
    index.reset();
    metas.clear();
    deleted_metas.clear();
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
};

std::vector<AddOperation> read_corpus(const Schema& schema, std::string& error) {
  vesk_bench::CorpusDocs docs = vesk_bench::read_corpus(schema, DEFAULT_CORPUS, DEFAULT_LIMIT);
  error = std::move(docs.error);
  return std::move(docs.operations);
}

Sources& sources() {
  // Built on first use; destroyed (and its directory removed) at exit.
  static const std::unique_ptr<Sources> built = [] {
    auto s = std::make_unique<Sources>();
    const Schema schema = vesk_bench::corpus_schema();
    std::vector<AddOperation> operations = read_corpus(schema, s->error);
    if (!s->error.empty()) return s;
    s->num_docs = operations.size();
    s->dir =
        std::filesystem::temp_directory_path() / ("vesk-merge-bench-" + std::to_string(getpid()));
    std::filesystem::remove_all(s->dir);
    std::filesystem::create_directories(s->dir);
    auto index = IndexBuilder().schema(schema).create_in_dir(s->dir);
    if (!index) {
      s->error = index.error().to_string();
      return s;
    }
    s->index.emplace(std::move(index).value());
    const uint64_t num_segments =
        std::max<uint64_t>(1, env_u64("VESK_MERGE_SEGMENTS", DEFAULT_SEGMENTS));
    const size_t per_segment = (operations.size() + num_segments - 1) / num_segments;
    for (size_t begin = 0; begin < operations.size(); begin += per_segment) {
      const size_t end = std::min(operations.size(), begin + per_segment);
      auto meta = morvane::indexer::write_segment(
          *s->index, std::span<const AddOperation>(operations.data() + begin, end - begin));
      if (!meta) {
        s->error = meta.error().to_string();
        return s;
      }
      s->metas.push_back(*meta);
      // The same segment with every tenth document deleted.
      const uint32_t max_doc = meta->max_doc();
      morvane::BitSet alive = morvane::BitSet::with_max_value_and_full(max_doc);
      uint32_t deleted = 0;
      for (uint32_t doc = 0; doc < max_doc; doc += DELETE_EVERY) {
        alive.remove(doc);
        ++deleted;
      }
      Segment segment = s->index->segment(*meta).with_delete_meta(deleted, 1);
      auto write = segment.open_write(SegmentComponent::Delete);
      if (!write || !alive.serialize(**write) || !std::move(**write).terminate()) {
        s->error = "cannot write a delete file";
        return s;
      }
      s->deleted_metas.push_back(segment.meta());
    }
    return s;
  }();
  return *built;
}

uint64_t segment_bytes(const Sources& s, const SegmentMeta& meta) {
  uint64_t total = 0;
  for (SegmentComponent component :
       {SegmentComponent::Postings, SegmentComponent::Positions, SegmentComponent::FastFields,
        SegmentComponent::FieldNorms, SegmentComponent::Terms, SegmentComponent::Store,
        SegmentComponent::Delete}) {
    if (component == SegmentComponent::Delete && !meta.has_deletes()) continue;
    std::error_code ec;
    const uint64_t size = std::filesystem::file_size(s.dir / meta.relative_path(component), ec);
    if (!ec) total += size;
  }
  return total;
}

void BM_MergeSegments(benchmark::State& state) {
  Sources& s = sources();
  if (!s.error.empty()) {
    state.SkipWithError(s.error.c_str());
    return;
  }
  const bool with_deletes = state.range(0) != 0;
  const std::vector<SegmentMeta>& metas = with_deletes ? s.deleted_metas : s.metas;
  uint64_t source_bytes = 0;
  for (const SegmentMeta& meta : metas) source_bytes += segment_bytes(s, meta);
  uint64_t merged_bytes = 0;
  uint64_t merged_docs = 0;
  // CPU seconds of the whole process (the store compressor thread included):
  // on a loaded machine they say more than the wall time.
  auto process_cpu_seconds = [] {
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
  };
  double cpu_seconds = 0;

  double heap_peak_mb = 0;
  for (auto _ : state) {
    const double heap_before = heap_in_use_mb();
    std::optional<vesk_bench::PeakSampler> heap_sampler(std::in_place, heap_in_use_mb,
                                                       std::chrono::milliseconds(1));
    const double cpu_start = process_cpu_seconds();
    std::vector<Segment> segments;
    for (const SegmentMeta& meta : metas) segments.push_back(s.index->segment(meta));
    auto merger = morvane::merger::IndexMerger::open(s.index->schema(), std::move(segments));
    if (!merger) {
      state.SkipWithError(merger.error().to_string().c_str());
      return;
    }
    Segment segment = s.index->new_segment();
    auto serializer = morvane::indexer::SegmentSerializer::for_segment(segment);
    if (!serializer) {
      state.SkipWithError(serializer.error().to_string().c_str());
      return;
    }
    auto max_doc = std::move(*merger).write(std::move(serializer).value());
    if (!max_doc) {
      state.SkipWithError(max_doc.error().to_string().c_str());
      return;
    }

    cpu_seconds += process_cpu_seconds() - cpu_start;
    heap_peak_mb = std::max(heap_peak_mb, heap_sampler->peak() - heap_before);
    heap_sampler.reset();

    state.PauseTiming();
    const SegmentMeta merged = segment.meta().with_max_doc(*max_doc);
    merged_docs = *max_doc;
    merged_bytes = segment_bytes(s, merged);
    for (const std::string& file : merged.list_files()) {
      std::error_code ec;
      std::filesystem::remove(s.dir / file, ec);
    }
    state.ResumeTiming();
  }
  const double iterations = static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * source_bytes));
  state.counters["source_MB_per_s"] = benchmark::Counter(
      static_cast<double>(source_bytes) / 1e6 * iterations, benchmark::Counter::kIsRate);
  state.counters["docs_per_s"] = benchmark::Counter(static_cast<double>(merged_docs) * iterations,
                                                    benchmark::Counter::kIsRate);
  state.counters["source_MB_per_cpu_s"] =
      static_cast<double>(source_bytes) / 1e6 * iterations / cpu_seconds;
  state.counters["source_MB"] = static_cast<double>(source_bytes) / 1e6;
  state.counters["merged_MB"] = static_cast<double>(merged_bytes) / 1e6;
  state.counters["merge_heap_peak_MB"] = heap_peak_mb;
  state.counters["segments"] = static_cast<double>(metas.size());
  state.counters["live_docs"] = static_cast<double>(merged_docs);
}

BENCHMARK(BM_MergeSegments)
    ->ArgName("deletes")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
