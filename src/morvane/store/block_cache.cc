#include "morvane/store/block_cache.h"

namespace morvane::store {

std::optional<OwnedBytes> BlockCache::get(uint64_t key) {
  if (capacity_ > 0) {
    std::lock_guard lock(mu_);
    auto found = index_.find(key);
    if (found != index_.end()) {
      entries_.splice(entries_.begin(), entries_, found->second);
      hits_.fetch_add(1, std::memory_order_relaxed);
      return found->second->second;
    }
  }
  misses_.fetch_add(1, std::memory_order_relaxed);
  return std::nullopt;
}

void BlockCache::put(uint64_t key, OwnedBytes block) {
  if (capacity_ == 0) return;
  std::lock_guard lock(mu_);
  auto found = index_.find(key);
  if (found != index_.end()) {
    found->second->second = std::move(block);
    entries_.splice(entries_.begin(), entries_, found->second);
    return;
  }
  if (entries_.size() >= capacity_) {
    index_.erase(entries_.back().first);
    entries_.pop_back();
  }
  entries_.emplace_front(key, std::move(block));
  index_.emplace(key, entries_.begin());
}

CacheStats BlockCache::stats() const {
  CacheStats stats;
  {
    std::lock_guard lock(mu_);
    stats.num_entries = entries_.size();
  }
  stats.cache_hits = hits_.load(std::memory_order_relaxed);
  stats.cache_misses = misses_.load(std::memory_order_relaxed);
  return stats;
}

}  // namespace morvane::store
