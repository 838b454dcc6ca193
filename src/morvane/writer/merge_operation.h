// MergeOperation and MergeOperationInventory: the merges in flight.
//
// A MergeOperation is a cheap shared handle on (target opstamp, segment
// ids), tracked weakly by the inventory of its segment updater; while any
// copy lives, its segments are "in merge" and left out of new merge
// candidates. The merge task drops its copy when it ends or fails, which
// releases the segments. The inventory is thread-safe.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "morvane/index/segment_id.h"
#include "morvane/index/segment_meta.h"

namespace morvane::writer {

class MergeOperationInventory;

class MergeOperation {
 public:
  // A new operation, tracked by `inventory`.
  MergeOperation(const std::shared_ptr<MergeOperationInventory>& inventory, Opstamp target_opstamp,
                 std::vector<SegmentId> segment_ids);

  Opstamp target_opstamp() const { return inner_->target_opstamp; }
  const std::vector<SegmentId>& segment_ids() const { return inner_->segment_ids; }

 private:
  friend class MergeOperationInventory;
  struct Inner {
    Opstamp target_opstamp;
    std::vector<SegmentId> segment_ids;
  };
  std::shared_ptr<const Inner> inner_;
};

class MergeOperationInventory {
 public:
  // The ids of the segments of every live merge operation.
  std::set<SegmentId> segments_in_merge() const;
  // The number of live merge operations.
  size_t num_live() const;
  // Waits until no merge operation is live (merges started by a finishing
  // merge included).
  void wait_until_none_live() const;

 private:
  friend class MergeOperation;
  void track(const std::shared_ptr<const MergeOperation::Inner>& inner);
  // Called when an operation's last copy is gone.
  void on_released();

  mutable std::mutex mu_;
  mutable std::condition_variable released_;
  // Guarded by mu_; expired entries are pruned on the way.
  mutable std::vector<std::weak_ptr<const MergeOperation::Inner>> items_;
};

// "[id1, id2]" with each id's debug form, for logs and errors.
std::string ids_debug(const std::vector<SegmentId>& ids);

}  // namespace morvane::writer
