// LogMergePolicy: groups segments into levels by the logarithm of their live
// document count and merges a level once it holds enough segments (or holds a
// segment with too many deletes).
//
// Immutable after construction; compute_merge_candidates may be called from
// any thread.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "morvane/merger/merge_policy.h"

namespace morvane::merger {

struct LogMergePolicySettings {
  // A level is merged once it holds at least this many segments.
  uint32_t min_num_segments = 8;
  // Segments with more live documents than this are never merged.
  uint32_t max_docs_before_merge = 10'000'000;
  // Smaller segments count as this size when finding their level.
  uint32_t min_layer_size = 10'000;
  // A segment opens a new level when its log2 size is more than this below
  // the current level's.
  double level_log_size = 0.75;
  // A level is merged as soon as one of its segments has a deleted ratio
  // strictly above this (1.0: deletes alone never trigger a merge).
  float del_docs_ratio_before_merge = 1.0f;
};

class LogMergePolicy final : public MergePolicy {
 public:
  LogMergePolicy() = default;
  explicit LogMergePolicy(LogMergePolicySettings settings) : settings_(settings) {}

  const LogMergePolicySettings& settings() const { return settings_; }

  // Keeps the segments with at most max_docs_before_merge live documents,
  // orders them by max_doc descending (stable), cuts them into levels and
  // returns every level that qualifies, in that order.
  std::vector<MergeCandidate> compute_merge_candidates(
      std::span<const SegmentMeta> segments) const override;

 private:
  LogMergePolicySettings settings_;
};

}  // namespace morvane::merger
