// BlockCache: the decompressed blocks a StoreReader keeps, keyed by the
// block's byte start in the data section, with least-recently-used
// eviction. It holds at most `capacity` blocks; capacity 0 keeps nothing.
//
// Search threads fetch documents concurrently, so the cache is split into
// shards by key, each an LRU list with its own lock and a share of the
// capacity (the shares add up to `capacity`); a fetch locks only the shard
// of its block. The lock is held for a hash lookup and a list splice, so it
// is a SpinLock: a collision costs a short wait, not a sleep in the kernel. A block is evicted when its shard is full, which follows
// one LRU over all blocks closely when shards hold many blocks. Below
// 2 * MIN_BLOCKS_PER_SHARD blocks there is one shard: exactly one LRU.
//
// Hits and misses are counted here (every lookup is one or the other, also
// without capacity), per shard under its lock; stats() adds them up.
// Thread-safe. Lock order: one shard lock at a time.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

#include "morvane/common/owned_bytes.h"
#include "morvane/common/spin_lock.h"

namespace morvane::store {

struct CacheStats {
  size_t num_entries = 0;
  uint64_t cache_hits = 0;
  uint64_t cache_misses = 0;

  friend bool operator==(const CacheStats&, const CacheStats&) = default;
};

class BlockCache {
 public:
  static constexpr size_t MAX_SHARDS = 16;
  static constexpr size_t MIN_BLOCKS_PER_SHARD = 8;

  explicit BlockCache(size_t capacity);

  // The cached block and a hit (the block becomes the most recently used
  // of its shard), or nullopt and a miss.
  std::optional<OwnedBytes> get(uint64_t key);

  // Keeps `block`, evicting the least recently used block of the key's
  // shard when that shard is full. An existing entry for `key` is refreshed.
  void put(uint64_t key, OwnedBytes block);

  CacheStats stats() const;

  size_t num_shards() const { return num_shards_; }

 private:
  using Entries = std::list<std::pair<uint64_t, OwnedBytes>>;

  // On its own cache lines, so that threads working on different shards do
  // not contend for one line.
  struct alignas(64) Shard {
    size_t capacity = 0;
    mutable SpinLock mu;
    Entries entries;                                         // Guarded by mu; most recent first.
    std::unordered_map<uint64_t, Entries::iterator> index;  // Guarded by mu.
    uint64_t hits = 0;                                       // Guarded by mu.
    uint64_t misses = 0;                                     // Guarded by mu.
  };

  Shard& shard_of(uint64_t key) const;

  const size_t capacity_;
  size_t num_shards_ = 1;
  // log2(num_shards_), for picking a shard from the high bits of a hash.
  unsigned shard_bits_ = 0;
  std::unique_ptr<Shard[]> shards_;
  // Misses of a cache without capacity, which has no shard to lock.
  std::atomic<uint64_t> uncached_misses_{0};
};

}  // namespace morvane::store
