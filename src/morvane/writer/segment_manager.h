// SegmentManager: the two registers of the segment updater, uncommitted
// (segments produced since the last commit) and committed, behind one
// reader-writer mutex.
//
// Shared by the updater thread (the only one that changes the registers)
// and the merge threads (which read); every method takes the lock itself
// and never does I/O under it.
#pragma once

#include <optional>
#include <set>
#include <shared_mutex>
#include <span>
#include <utility>
#include <vector>

#include "morvane/common/result.h"
#include "morvane/error/morvane_error.h"
#include "morvane/writer/segment_register.h"

namespace morvane::writer {

enum class SegmentsStatus { Committed, Uncommitted };

class SegmentManager {
 public:
  explicit SegmentManager(std::vector<SegmentEntry> committed)
      : committed_(std::move(committed)) {}

  // Which register holds all of `ids`: uncommitted when the uncommitted one
  // holds them all, else committed when that one does, else none (logged as
  // a warning).
  std::optional<SegmentsStatus> segments_status(std::span<const SegmentId> ids) const;

  // The metas not in `in_merge`: (committed, uncommitted).
  std::pair<std::vector<SegmentMeta>, std::vector<SegmentMeta>> get_mergeable_segments(
      const std::set<SegmentId>& in_merge) const;
  // Every entry, committed then uncommitted.
  std::vector<SegmentEntry> segment_entries() const;
  std::vector<SegmentMeta> committed_segment_metas() const;
  std::vector<SegmentMeta> uncommitted_segment_metas() const;

  // Adds a new segment to the uncommitted register.
  void add_segment(SegmentEntry entry);
  // Makes `entries` the committed register and empties the uncommitted one.
  void commit(std::vector<SegmentEntry> entries);
  // The entries of `ids`, all from one register. Failure: InvalidArgument
  // "Merge operation sent for segments that are not all uncommitted or
  // committed.".
  Result<std::vector<SegmentEntry>, MorvaneError> start_merge(std::span<const SegmentId> ids) const;
  // Replaces the sources `ids` by `after_merge` (nothing: they just go) in
  // the register that holds them all, and returns which one it was.
  // Failure: InvalidArgument "The segments that were merged could not be
  // found in the SegmentManager. ..." (a warning is logged).
  Result<SegmentsStatus, MorvaneError> end_merge(std::span<const SegmentId> ids,
                                                 std::optional<SegmentEntry> after_merge);

 private:
  std::optional<SegmentsStatus> status_locked(std::span<const SegmentId> ids) const;

  mutable std::shared_mutex mu_;
  SegmentRegister uncommitted_;  // Guarded by mu_.
  SegmentRegister committed_;    // Guarded by mu_.
};

}  // namespace morvane::writer
