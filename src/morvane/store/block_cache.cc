#include "morvane/store/block_cache.h"

#include <bit>

namespace morvane::store {

BlockCache::BlockCache(size_t capacity) : capacity_(capacity) {
  // The largest power of two of shards that each get at least
  // MIN_BLOCKS_PER_SHARD blocks, up to MAX_SHARDS.
  const size_t wanted = capacity / MIN_BLOCKS_PER_SHARD;
  num_shards_ = wanted < 2 ? 1 : std::bit_floor(wanted < MAX_SHARDS ? wanted : MAX_SHARDS);
  shard_bits_ = static_cast<unsigned>(std::countr_zero(num_shards_));
  shards_ = std::make_unique<Shard[]>(num_shards_);
  for (size_t i = 0; i < num_shards_; ++i) {
    shards_[i].capacity = capacity / num_shards_ + (i < capacity % num_shards_ ? 1 : 0);
  }
}

BlockCache::Shard& BlockCache::shard_of(uint64_t key) const {
  if (num_shards_ == 1) return shards_[0];
  // Block starts are spread unevenly; the high bits of a multiplicative
  // hash mix all of them.
  const uint64_t hash = key * 0x9E3779B97F4A7C15ull;
  return shards_[hash >> (64 - shard_bits_)];
}

std::optional<OwnedBytes> BlockCache::get(uint64_t key) {
  if (capacity_ == 0) {
    uncached_misses_.fetch_add(1, std::memory_order_relaxed);
    return std::nullopt;
  }
  Shard& shard = shard_of(key);
  std::lock_guard lock(shard.mu);
  auto found = shard.index.find(key);
  if (found == shard.index.end()) {
    ++shard.misses;
    return std::nullopt;
  }
  shard.entries.splice(shard.entries.begin(), shard.entries, found->second);
  ++shard.hits;
  return found->second->second;
}

void BlockCache::put(uint64_t key, OwnedBytes block) {
  if (capacity_ == 0) return;
  Shard& shard = shard_of(key);
  // The evicted block is released after the lock, with the last reference
  // perhaps freeing its buffer.
  OwnedBytes evicted;
  std::lock_guard lock(shard.mu);
  auto found = shard.index.find(key);
  if (found != shard.index.end()) {
    evicted = std::exchange(found->second->second, std::move(block));
    shard.entries.splice(shard.entries.begin(), shard.entries, found->second);
    return;
  }
  if (shard.entries.size() >= shard.capacity) {
    shard.index.erase(shard.entries.back().first);
    evicted = std::move(shard.entries.back().second);
    shard.entries.pop_back();
  }
  shard.entries.emplace_front(key, std::move(block));
  shard.index.emplace(key, shard.entries.begin());
}

CacheStats BlockCache::stats() const {
  CacheStats stats;
  stats.cache_misses = uncached_misses_.load(std::memory_order_relaxed);
  for (size_t i = 0; i < num_shards_; ++i) {
    const Shard& shard = shards_[i];
    std::lock_guard lock(shard.mu);
    stats.num_entries += shard.entries.size();
    stats.cache_hits += shard.hits;
    stats.cache_misses += shard.misses;
  }
  return stats;
}

}  // namespace morvane::store
