// BlockCache: the decompressed blocks a StoreReader keeps, keyed by the
// block's byte start in the data section, with least-recently-used
// eviction once `capacity` blocks are held. Capacity 0 keeps nothing.
//
// Hits and misses are counted here (every lookup is one or the other, also
// without capacity). Thread-safe: the map is guarded by mu_, held only for a
// lookup or an insertion; the counters are atomic.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

#include "morvane/common/owned_bytes.h"

namespace morvane::store {

struct CacheStats {
  size_t num_entries = 0;
  uint64_t cache_hits = 0;
  uint64_t cache_misses = 0;

  friend bool operator==(const CacheStats&, const CacheStats&) = default;
};

class BlockCache {
 public:
  explicit BlockCache(size_t capacity) : capacity_(capacity) {}

  // The cached block and a hit (the block becomes the most recently used),
  // or nullopt and a miss.
  std::optional<OwnedBytes> get(uint64_t key);

  // Keeps `block`, evicting the least recently used block when full. An
  // existing entry for `key` is refreshed.
  void put(uint64_t key, OwnedBytes block);

  CacheStats stats() const;

 private:
  using Entries = std::list<std::pair<uint64_t, OwnedBytes>>;

  const size_t capacity_;
  mutable std::mutex mu_;
  Entries entries_;                                         // Guarded by mu_; most recent first.
  std::unordered_map<uint64_t, Entries::iterator> index_;  // Guarded by mu_.
  std::atomic<uint64_t> hits_{0};
  std::atomic<uint64_t> misses_{0};
};

}  // namespace morvane::store
