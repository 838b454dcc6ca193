// OpstampCounter: the one source of opstamps of an index writer. Every
// addition, deletion and commit takes a stamp from it, and so does the
// segment updater each time it considers merges, so stamps seen by callers
// increase but are not consecutive.
//
// Shared (shared_ptr) by the writer, its callers' threads and the segment
// updater; stamp() is a single atomic fetch-and-add.
#pragma once

#include <atomic>

#include "morvane/index/segment_meta.h"

namespace morvane::writer {

class OpstampCounter {
 public:
  // The first stamp handed out is `first` (the opstamp of the last commit).
  explicit OpstampCounter(Opstamp first) : next_(first) {}
  OpstampCounter(const OpstampCounter&) = delete;
  OpstampCounter& operator=(const OpstampCounter&) = delete;

  // The current value, which is then incremented.
  Opstamp stamp() { return next_.fetch_add(1, std::memory_order_seq_cst); }
  // The value the next stamp() returns (a snapshot).
  Opstamp peek() const { return next_.load(std::memory_order_seq_cst); }

 private:
  std::atomic<Opstamp> next_;
};

}  // namespace morvane::writer
