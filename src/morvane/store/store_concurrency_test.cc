// The document store under concurrency and buffer reuse: the sharded block
// cache (capacity split, per-shard LRU, concurrent lookups), several threads
// fetching documents from one reader, and the compressor thread, whose
// recycled block buffers must not change a byte of the file. Threads report
// their first failure to the test thread, which asserts after joining them.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "morvane/store/block_cache.h"
#include "morvane/store/store_test_util.h"

namespace morvane::store {
namespace {

using testing::Bytes;
using testing::open_store;
using testing::random_docs;
using testing::to_bytes;
using testing::write_store;

// A block whose bytes tell which key it was stored under.
OwnedBytes block_for(uint64_t key) {
  Bytes bytes(16);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(key >> (8 * (i % 8)));
  return OwnedBytes::from_vector(std::move(bytes));
}

bool holds_key(const OwnedBytes& block, uint64_t key) {
  return block == block_for(key);
}

TEST(ShardedBlockCacheTest, ShardsShareTheCapacityExactly) {
  struct Row {
    size_t capacity;
    size_t shards;
  };
  const Row rows[] = {{0, 1}, {1, 1}, {15, 1}, {16, 2}, {100, 8}, {127, 8}, {128, 16}, {10000, 16}};
  for (const Row& row : rows) {
    SCOPED_TRACE("capacity " + std::to_string(row.capacity));
    BlockCache cache(row.capacity);
    EXPECT_EQ(cache.num_shards(), row.shards);
    // Far more keys than the capacity fill every shard: the entries add up
    // to the capacity, never more.
    for (uint64_t key = 0; key < 50 * row.capacity + 10; ++key) {
      cache.put(key * 16384, block_for(key));
      ASSERT_LE(cache.stats().num_entries, row.capacity);
    }
    EXPECT_EQ(cache.stats().num_entries, row.capacity);
  }
}

TEST(ShardedBlockCacheTest, RecentlyUsedBlocksSurviveInEveryShard) {
  BlockCache cache(128);  // 16 shards of 8
  ASSERT_EQ(cache.num_shards(), 16u);
  // Keys kept warm: one lookup each between any two insertions, so each
  // stays the most recent of its shard unless a shard holds more warm keys
  // than its capacity (20 warm keys over 16 shards of 8 never do).
  std::vector<uint64_t> warm;
  for (uint64_t i = 0; i < 20; ++i) warm.push_back(1'000'000 + i * 4096);
  for (const uint64_t key : warm) cache.put(key, block_for(key));
  for (uint64_t key = 0; key < 5000; ++key) {
    cache.put(key * 512, block_for(key * 512));
    for (const uint64_t warm_key : warm) {
      const auto found = cache.get(warm_key);
      ASSERT_TRUE(found.has_value()) << "warm key " << warm_key << " evicted at " << key;
      ASSERT_TRUE(holds_key(*found, warm_key));
    }
  }
  const CacheStats stats = cache.stats();
  EXPECT_EQ(stats.cache_hits, 5000u * warm.size());
  EXPECT_EQ(stats.cache_misses, 0u);
}

// Threads looking up and inserting overlapping keys: every block found is
// the one stored under its key, and every lookup is counted once.
TEST(ShardedBlockCacheTest, ConcurrentLookupsAndInsertions) {
  const uint32_t seed = 99;
  SCOPED_TRACE("seed 99");
  constexpr int NUM_THREADS = 4;
  constexpr int LOOKUPS_PER_THREAD = 20000;
  BlockCache cache(100);
  std::atomic<int> wrong_blocks{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < NUM_THREADS; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 rng(seed + t);
      for (int i = 0; i < LOOKUPS_PER_THREAD; ++i) {
        const uint64_t key = (rng() % 300) * 7919;
        if (auto found = cache.get(key)) {
          if (!holds_key(*found, key)) wrong_blocks.fetch_add(1);
        } else {
          cache.put(key, block_for(key));
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong_blocks.load(), 0);
  const CacheStats stats = cache.stats();
  EXPECT_EQ(stats.cache_hits + stats.cache_misses, uint64_t{NUM_THREADS} * LOOKUPS_PER_THREAD);
  EXPECT_GT(stats.cache_hits, 0u);
  EXPECT_LE(stats.num_entries, 100u);
}

// Search threads sharing one reader get the right documents, with every
// cache size (none, one block, sharded, the whole store).
TEST(StoreConcurrencyTest, ConcurrentFetchesReturnTheRightDocuments) {
  const uint64_t seed = 31415;
  SCOPED_TRACE("seed " + std::to_string(seed));
  const uint32_t block_size = 1024;
  const std::vector<Bytes> docs = random_docs(seed, 3000, block_size);
  for (const Compressor compressor : {Compressor::Lz4, Compressor::None}) {
    const Bytes payload = write_store(docs, {compressor, block_size, false});
    for (const size_t capacity : {size_t{0}, size_t{1}, size_t{100}, size_t{100000}}) {
      SCOPED_TRACE("capacity " + std::to_string(capacity));
      StoreReader reader = open_store(payload, capacity);
      constexpr int NUM_THREADS = 4;
      constexpr int FETCHES_PER_THREAD = 1500;
      std::vector<std::string> first_failure(NUM_THREADS);
      std::vector<std::thread> threads;
      for (int t = 0; t < NUM_THREADS; ++t) {
        threads.emplace_back([&, t] {
          std::mt19937 rng(static_cast<uint32_t>(seed) + t);
          for (int i = 0; i < FETCHES_PER_THREAD && first_failure[t].empty(); ++i) {
            // Mostly a few hot documents, so threads meet on the same blocks.
            const DocId doc = static_cast<DocId>(rng() % 4 == 0 ? rng() % docs.size() : rng() % 40);
            auto got = reader.get_document_bytes(doc);
            if (!got.has_value()) {
              first_failure[t] = "doc " + std::to_string(doc) + ": " + got.error().to_string();
            } else if (to_bytes(*got) != docs[doc]) {
              first_failure[t] = "doc " + std::to_string(doc) + ": wrong bytes";
            }
          }
        });
      }
      for (std::thread& thread : threads) thread.join();
      for (int t = 0; t < NUM_THREADS; ++t) EXPECT_EQ(first_failure[t], "") << "thread " << t;
      const CacheStats stats = reader.cache_stats();
      EXPECT_EQ(stats.cache_hits + stats.cache_misses, uint64_t{NUM_THREADS} * FETCHES_PER_THREAD);
      EXPECT_LE(stats.num_entries, capacity);
      if (capacity >= 100) {
        EXPECT_GT(stats.cache_hits, 0u);
      }
    }
  }
}

// The compressor thread hands block buffers back for reuse; whatever they
// held before must not reach the file: it equals the inline writer's file.
TEST(StoreConcurrencyTest, CompressorThreadWritesTheSameBytesAsInline) {
  const uint64_t seed = 2718;
  SCOPED_TRACE("seed " + std::to_string(seed));
  for (const uint32_t block_size : {256u, 4096u}) {
    SCOPED_TRACE("block size " + std::to_string(block_size));
    // Large documents first, then small ones: recycled buffers are longer
    // than the blocks later filled in them.
    std::vector<Bytes> docs = random_docs(seed, 400, 4 * block_size);
    const std::vector<Bytes> small = random_docs(seed + 1, 2000, block_size / 8);
    docs.insert(docs.end(), small.begin(), small.end());
    for (const Compressor compressor : {Compressor::Lz4, Compressor::None}) {
      const Bytes inline_payload = write_store(docs, {compressor, block_size, false});
      const Bytes thread_payload = write_store(docs, {compressor, block_size, true});
      EXPECT_EQ(thread_payload, inline_payload);
    }
  }
}

}  // namespace
}  // namespace morvane::store
