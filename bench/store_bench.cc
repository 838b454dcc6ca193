// Document store: writing documents (MB/s of document bytes, LZ4 and no
// compression, inline and on the compressor thread) and fetching documents
// by id in random order with and without the block cache, from one thread
// and from several threads sharing one reader; block cache lookups alone.
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "morvane/common/file_slice.h"
#include "morvane/common/owned_bytes.h"
#include "morvane/common/terminating_write.h"
#include "morvane/store/block_cache.h"
#include "morvane/store/store_reader.h"
#include "morvane/store/store_writer.h"

namespace {

using morvane::DocId;
using morvane::FileSlice;
using morvane::IoResult;
using morvane::OwnedBytes;
using morvane::Result;
using morvane::TerminatingWrite;
using morvane::TerminationToken;
using morvane::store::Compressor;
using morvane::store::StoreReader;
using morvane::store::StoreWriter;

constexpr size_t NUM_DOCS = 100'000;
constexpr uint32_t BLOCK_SIZE = 16384;

class MemoryWrite final : public TerminatingWrite {
 public:
  explicit MemoryWrite(std::shared_ptr<std::vector<uint8_t>> out) : out_(std::move(out)) {}
  Result<size_t, morvane::IoError> write(std::span<const uint8_t> bytes) override {
    out_->insert(out_->end(), bytes.begin(), bytes.end());
    return bytes.size();
  }
  IoResult flush() override { return morvane::Ok(); }
  IoResult terminate_ref(TerminationToken) override { return morvane::Ok(); }

 private:
  std::shared_ptr<std::vector<uint8_t>> out_;
};

// Documents shaped like stored fields of text records: a few fields of
// words from a small vocabulary, 100 to 1,500 bytes each.
const std::vector<std::vector<uint8_t>>& documents() {
  static const std::vector<std::vector<uint8_t>> docs = [] {
    static const char* const WORDS[] = {"search", "index",  "segment", "merge", "query",
                                        "score",  "field",  "token",   "store", "block",
                                        "vesk",   "engine", "commit",  "reader", "writer"};
    std::mt19937_64 rng(42);
    std::vector<std::vector<uint8_t>> out;
    out.reserve(NUM_DOCS);
    for (size_t i = 0; i < NUM_DOCS; ++i) {
      std::string doc = "id=" + std::to_string(i) + ";";
      const size_t len = 100 + rng() % 1400;
      while (doc.size() < len) {
        doc += WORDS[rng() % 15];
        doc += rng() % 8 == 0 ? ". " : " ";
      }
      out.emplace_back(doc.begin(), doc.end());
    }
    return out;
  }();
  return docs;
}

size_t total_bytes() {
  size_t total = 0;
  for (const auto& doc : documents()) total += doc.size();
  return total;
}

// Keeps only the byte count: the write benchmark measures the store, not
// the growth of a memory buffer.
class CountingSink final : public TerminatingWrite {
 public:
  explicit CountingSink(size_t* count) : count_(count) {}
  Result<size_t, morvane::IoError> write(std::span<const uint8_t> bytes) override {
    benchmark::DoNotOptimize(bytes.data());
    *count_ += bytes.size();
    return bytes.size();
  }
  IoResult flush() override { return morvane::Ok(); }
  IoResult terminate_ref(TerminationToken) override { return morvane::Ok(); }

 private:
  size_t* count_;
};

std::vector<uint8_t> write_store(Compressor compressor, bool dedicated) {
  auto out = std::make_shared<std::vector<uint8_t>>();
  auto writer =
      StoreWriter::create(std::make_unique<MemoryWrite>(out), compressor, BLOCK_SIZE, dedicated);
  for (const auto& doc : documents()) (void)writer->store_bytes(doc);
  (void)writer->close();
  return *out;
}

void BM_StoreWrite(benchmark::State& state) {
  const Compressor compressor = state.range(0) == 0 ? Compressor::None : Compressor::Lz4;
  const bool dedicated = state.range(1) != 0;
  const size_t input_bytes = total_bytes();
  size_t store_size = 0;
  for (auto _ : state) {
    store_size = 0;
    auto writer = StoreWriter::create(std::make_unique<CountingSink>(&store_size), compressor,
                                      BLOCK_SIZE, dedicated);
    for (const auto& doc : documents()) (void)writer->store_bytes(doc);
    (void)writer->close();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input_bytes));
  state.counters["ratio"] = static_cast<double>(store_size) / static_cast<double>(input_bytes);
  state.SetLabel(std::string(compressor == Compressor::None ? "none" : "lz4") +
                 (dedicated ? " thread" : " inline"));
}
// Wall-clock rates: with the compressor thread the calling thread's CPU time
// alone would overstate them.
BENCHMARK(BM_StoreWrite)->Args({0, 0})->Args({1, 0})->Args({0, 1})->Args({1, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_StoreRandomGet(benchmark::State& state) {
  const Compressor compressor = state.range(0) == 0 ? Compressor::None : Compressor::Lz4;
  const size_t cache_blocks = static_cast<size_t>(state.range(1));
  static const std::vector<uint8_t> lz4_store = write_store(Compressor::Lz4, false);
  static const std::vector<uint8_t> none_store = write_store(Compressor::None, false);
  const auto& bytes = compressor == Compressor::Lz4 ? lz4_store : none_store;
  StoreReader reader =
      StoreReader::open(FileSlice(OwnedBytes::from_vector(bytes)), cache_blocks).value();
  std::mt19937 rng(7);
  // Warm the cache first so that the figures are those of a steady state.
  for (size_t i = 0; i < 4 * NUM_DOCS; ++i) (void)reader.get_document_bytes(rng() % NUM_DOCS);
  const auto before = reader.cache_stats();
  for (auto _ : state) {
    const DocId doc = static_cast<DocId>(rng() % NUM_DOCS);
    auto got = reader.get_document_bytes(doc);
    benchmark::DoNotOptimize(got);
  }
  const auto after = reader.cache_stats();
  const double hits = static_cast<double>(after.cache_hits - before.cache_hits);
  const double misses = static_cast<double>(after.cache_misses - before.cache_misses);
  state.counters["hit_rate"] = hits / (hits + misses);
  state.SetLabel(std::string(compressor == Compressor::None ? "none" : "lz4") + " cache " +
                 std::to_string(cache_blocks));
}
// Cache 100 blocks: the reader default for searchers; 10,000 blocks: the
// whole store fits.
BENCHMARK(BM_StoreRandomGet)->Args({1, 0})->Args({1, 100})->Args({1, 10000})->Args({0, 0})->Args({0, 100});

// Fetching consecutive documents (the hits of one search on nearby ids).
void BM_StoreSequentialGet(benchmark::State& state) {
  const size_t cache_blocks = static_cast<size_t>(state.range(0));
  static const std::vector<uint8_t> store = write_store(Compressor::Lz4, false);
  StoreReader reader =
      StoreReader::open(FileSlice(OwnedBytes::from_vector(store)), cache_blocks).value();
  DocId doc = 0;
  for (auto _ : state) {
    auto got = reader.get_document_bytes(doc);
    benchmark::DoNotOptimize(got);
    doc = doc + 1 == NUM_DOCS ? 0 : doc + 1;
  }
  state.SetLabel("lz4 cache " + std::to_string(cache_blocks));
}
BENCHMARK(BM_StoreSequentialGet)->Arg(0)->Arg(1);

// Several search threads fetching random documents from one shared reader
// (LZ4). range(0): cache blocks; 10,000 holds the whole store, so every
// fetch is a hit and the figures show what the cache itself costs under
// concurrency. Documents per second, summed over the threads.
void BM_StoreConcurrentGet(benchmark::State& state) {
  static const std::vector<uint8_t> store = write_store(Compressor::Lz4, false);
  static std::unique_ptr<StoreReader> shared_reader;
  static morvane::store::CacheStats before;
  const size_t cache_blocks = static_cast<size_t>(state.range(0));
  if (state.thread_index() == 0) {
    shared_reader = std::make_unique<StoreReader>(
        StoreReader::open(FileSlice(OwnedBytes::from_vector(store)), cache_blocks).value());
    std::mt19937 warm(3);
    for (size_t i = 0; i < 4 * NUM_DOCS; ++i) {
      (void)shared_reader->get_document_bytes(warm() % NUM_DOCS);
    }
    before = shared_reader->cache_stats();
  }
  // The timed loops of all threads start together, after thread 0 has built
  // the reader.
  std::mt19937 rng(static_cast<uint32_t>(11 + state.thread_index()));
  for (auto _ : state) {
    const DocId doc = static_cast<DocId>(rng() % NUM_DOCS);
    auto got = shared_reader->get_document_bytes(doc);
    benchmark::DoNotOptimize(got);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  if (state.thread_index() == 0) {
    const auto after = shared_reader->cache_stats();
    const double hits = static_cast<double>(after.cache_hits - before.cache_hits);
    const double misses = static_cast<double>(after.cache_misses - before.cache_misses);
    state.counters["hit_rate"] = hits / (hits + misses);
    state.SetLabel("lz4 cache " + std::to_string(cache_blocks));
  }
}
BENCHMARK(BM_StoreConcurrentGet)->Arg(100)->Arg(10000)->ThreadRange(1, 4)->UseRealTime();

// The block cache alone: threads looking up random blocks of a full cache
// of 10,000 (every lookup a hit). Lookups per second, summed over the
// threads; shows what the cache's locking costs as threads are added.
void BM_BlockCacheHits(benchmark::State& state) {
  constexpr uint64_t NUM_BLOCKS = 10000;
  static std::unique_ptr<morvane::store::BlockCache> cache;
  if (state.thread_index() == 0) {
    cache = std::make_unique<morvane::store::BlockCache>(NUM_BLOCKS);
    for (uint64_t block = 0; block < NUM_BLOCKS; ++block) {
      cache->put(block * 16384, OwnedBytes::from_vector(std::vector<uint8_t>(64)));
    }
  }
  std::mt19937 rng(static_cast<uint32_t>(5 + state.thread_index()));
  for (auto _ : state) {
    auto block = cache->get((rng() % NUM_BLOCKS) * 16384);
    benchmark::DoNotOptimize(block);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_BlockCacheHits)->ThreadRange(1, 4)->UseRealTime();

}  // namespace
