#include "morvane/merger/log_merge_policy.h"

namespace morvane::merger {

std::vector<MergeCandidate> LogMergePolicy::compute_merge_candidates(
    std::span<const SegmentMeta>) const {
  return {};
}

}  // namespace morvane::merger
