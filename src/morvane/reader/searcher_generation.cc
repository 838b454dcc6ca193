/*
 * Tracks which searcher generations are still referenced without keeping them alive. track wraps a
 * generation in a shared_ptr, records only a weak_ptr to it and returns the strong handle to the
 * caller; list returns strong handles to the ones still held elsewhere. Both calls drop expired
 * entries under the same mutex, so items_ holds only generations that were live at the last call.
 */
#include "morvane/reader/searcher_generation.h"

#include <algorithm>

namespace morvane {

std::shared_ptr<const SearcherGeneration> GenerationInventory::track(
    SearcherGeneration generation) {
  // The allocation happens before the lock is taken.
  auto tracked = std::make_shared<const SearcherGeneration>(std::move(generation));
  std::lock_guard lock(mu_);
  // Pruning on each registration stops items_ from growing with generations no searcher holds any
  // more.
  std::erase_if(items_, [](const auto& item) { return item.expired(); });
  items_.push_back(tracked);
  return tracked;
}

std::vector<std::shared_ptr<const SearcherGeneration>> GenerationInventory::list() const {
  std::vector<std::shared_ptr<const SearcherGeneration>> live;
  std::lock_guard lock(mu_);
  std::erase_if(items_, [](const auto& item) { return item.expired(); });
  for (const auto& item : items_) {
    // lock() is still checked because the last outside handle can be released after the prune,
    // since releasing it does not take mu_.
    if (auto generation = item.lock()) live.push_back(std::move(generation));
  }
  return live;
}

}  // namespace morvane
