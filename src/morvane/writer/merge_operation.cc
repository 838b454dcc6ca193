/*
 * Implements merge handles that an inventory tracks without owning them. Constructing a
 * MergeOperation allocates the shared Inner with a custom deleter: when the last handle copy goes,
 * the deleter frees Inner and then tells the inventory, if the inventory still exists. The
 * inventory holds only weak pointers. Each query prunes the expired ones under mu_, and each
 * release wakes the threads blocked in wait_until_none_live.
 */
#include "morvane/writer/merge_operation.h"

#include <algorithm>

namespace morvane::writer {

MergeOperation::MergeOperation(const std::shared_ptr<MergeOperationInventory>& inventory,
                               Opstamp target_opstamp, std::vector<SegmentId> segment_ids)
    : inner_(new Inner{target_opstamp, std::move(segment_ids)},
             [weak = std::weak_ptr<MergeOperationInventory>(inventory)](const Inner* inner) {
               // Inner is freed before the notification, so a waiter that wakes and prunes sees
               // this entry as expired.
               delete inner;
               if (auto inventory = weak.lock()) inventory->on_released();
             }) {
  inventory->track(inner_);
}

void MergeOperationInventory::on_released() {
  { std::lock_guard lock(mu_); }
  released_.notify_all();
}

void MergeOperationInventory::wait_until_none_live() const {
  std::unique_lock lock(mu_);
  released_.wait(lock, [&] {
    // Pruning runs on every wakeup, so the predicate holds once every tracked Inner has expired.
    std::erase_if(items_, [](const auto& weak) { return weak.expired(); });
    return items_.empty();
  });
}

void MergeOperationInventory::track(const std::shared_ptr<const MergeOperation::Inner>& inner) {
  std::lock_guard lock(mu_);
  // Pruning before the push keeps items_ from growing with dead entries as merges come and go.
  std::erase_if(items_, [](const auto& weak) { return weak.expired(); });
  items_.push_back(inner);
}

std::set<SegmentId> MergeOperationInventory::segments_in_merge() const {
  std::set<SegmentId> out;
  // The operations are released only after the lock: the last reference
  // may be one of these, and releasing it takes the lock.
  std::vector<std::shared_ptr<const MergeOperation::Inner>> live;
  {
    std::lock_guard lock(mu_);
    std::erase_if(items_, [](const auto& weak) { return weak.expired(); });
    for (const auto& weak : items_) {
      if (auto inner = weak.lock()) live.push_back(std::move(inner));
    }
  }
  // The ids are read without the lock from the strong copies in live, and ids shared by two merges
  // collapse in the set.
  for (const auto& inner : live) out.insert(inner->segment_ids.begin(), inner->segment_ids.end());
  return out;
}

size_t MergeOperationInventory::num_live() const {
  std::lock_guard lock(mu_);
  std::erase_if(items_, [](const auto& weak) { return weak.expired(); });
  return items_.size();
}

// For example, ids a and b give "[a, b]", and no ids give "[]".
std::string ids_debug(const std::vector<SegmentId>& ids) {
  std::string out = "[";
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) out += ", ";
    out += ids[i].debug_string();
  }
  return out + "]";
}

}  // namespace morvane::writer
