#include "morvane/merger/log_merge_policy.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace morvane::merger {
namespace {

float deleted_ratio(const SegmentMeta& segment) {
  // A segment without documents has nothing deleted: it reaches only a
  // negative threshold.
  if (segment.max_doc() == 0) return 0.0f;
  return static_cast<float>(segment.num_deleted_docs()) / static_cast<float>(segment.max_doc());
}

}  // namespace

std::vector<MergeCandidate> LogMergePolicy::compute_merge_candidates(
    std::span<const SegmentMeta> segments) const {
  std::vector<const SegmentMeta*> sorted;
  sorted.reserve(segments.size());
  for (const SegmentMeta& segment : segments) {
    if (segment.num_docs() <= settings_.max_docs_before_merge) sorted.push_back(&segment);
  }
  std::stable_sort(sorted.begin(), sorted.end(), [](const SegmentMeta* a, const SegmentMeta* b) {
    return a->max_doc() > b->max_doc();
  });

  // A level is a run of consecutive segments (largest first) sharing one
  // level value; a segment opens a new level when its clipped log2 size is
  // more than level_log_size below the current level's value. The value only
  // ever decreases, so runs and levels are the same thing.
  std::vector<std::vector<const SegmentMeta*>> levels;
  double current_level = std::numeric_limits<double>::max();
  for (const SegmentMeta* segment : sorted) {
    const uint32_t clipped = std::max(segment->num_docs(), settings_.min_layer_size);
    const double log_size = std::log2(static_cast<double>(clipped));
    // The first segment always opens a level: any finite size is below the
    // start value.
    if (log_size < current_level - settings_.level_log_size || levels.empty()) {
      current_level = log_size;
      levels.emplace_back();
    }
    levels.back().push_back(segment);
  }

  std::vector<MergeCandidate> candidates;
  for (const std::vector<const SegmentMeta*>& level : levels) {
    const bool enough_segments = level.size() >= settings_.min_num_segments;
    const bool too_many_deletes =
        std::any_of(level.begin(), level.end(), [&](const SegmentMeta* segment) {
          return deleted_ratio(*segment) > settings_.del_docs_ratio_before_merge;
        });
    if (!enough_segments && !too_many_deletes) continue;
    MergeCandidate candidate;
    candidate.segment_ids.reserve(level.size());
    for (const SegmentMeta* segment : level) candidate.segment_ids.push_back(segment->id());
    candidates.push_back(std::move(candidate));
  }
  return candidates;
}

}  // namespace morvane::merger
