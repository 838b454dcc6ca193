// MergePolicy: chooses which segments of one register to merge together.
//
// A policy is shared by the segment updater's threads: every implementation
// is immutable after construction and compute_merge_candidates is const and
// thread-safe.
#pragma once

#include <span>
#include <vector>

#include "morvane/index/segment_id.h"
#include "morvane/index/segment_meta.h"

namespace morvane::merger {

// One group of segments to merge together into one new segment.
struct MergeCandidate {
  std::vector<SegmentId> segment_ids;
  friend bool operator==(const MergeCandidate&, const MergeCandidate&) = default;
};

class MergePolicy {
 public:
  virtual ~MergePolicy() = default;
  // The groups of `segments` to merge (each segment in at most one group);
  // empty when nothing should be merged. The caller leaves out segments that
  // are already being merged.
  virtual std::vector<MergeCandidate> compute_merge_candidates(
      std::span<const SegmentMeta> segments) const = 0;
};

}  // namespace morvane::merger
