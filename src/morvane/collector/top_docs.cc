/*
 * Collects the best-scoring alive documents of each segment and merges the per-segment results
 * into one page. Per segment, the weight's pruning loop feeds each alive match into a TopNComputer
 * sized limit + offset. The callback returns the computer's current threshold, so the weight can
 * skip documents that cannot beat it. The surviving pairs become (score, DocAddress) fruits. The
 * merge pushes every fruit into one computer of the same size and then drops the first offset
 * pairs.
 */
#include "morvane/collector/top_docs.h"

#include <cmath>
#include <limits>

#include "morvane/common/check.h"

namespace morvane::collector {

TopDocs TopDocs::with_limit(size_t limit) {
  MORVANE_CHECK(limit > 0, "Limit must be strictly greater than 0.");
  return TopDocs(limit);
}

size_t TopDocs::top_n() const {
  // Saturates instead of wrapping: with limit 10 and offset SIZE_MAX - 5 the sum would wrap to 4,
  // so SIZE_MAX is returned.
  return limit_ > std::numeric_limits<size_t>::max() - offset_ ? std::numeric_limits<size_t>::max()
                                                               : limit_ + offset_;
}

Result<TopDocs::Fruit, MorvaneError> TopDocs::collect_segment(const query::Weight& weight,
                                                              SegmentOrdinal segment_ord,
                                                              const SegmentReader& reader) const {
  TopNComputer<DocId> top(top_n());
  const std::optional<AliveBitSet>& alive = reader.alive_bitset();
  MORVANE_TRY(weight.for_each_pruning(
      query::INITIAL_PRUNING_THRESHOLD, reader, [&](DocId doc, float score) -> float {
        // Deleted documents still reach the callback but are never pushed; the current threshold
        // is returned for them all the same.
        if (!alive || alive->is_alive(doc)) top.push(score, doc);
        // The threshold stays empty until the buffer is first cut, so until then the initial
        // pruning threshold is passed back.
        const std::optional<float> threshold = top.threshold();
        // A NaN threshold would stop every later document from beating it.
        return threshold && !std::isnan(*threshold) ? *threshold
                                                    : query::INITIAL_PRUNING_THRESHOLD;
      }));
  Fruit fruit;
  for (const ScoredDoc<DocId>& item : std::move(top).into_sorted_vec()) {
    fruit.emplace_back(item.score, DocAddress{segment_ord, item.doc});
  }
  return fruit;
}

Result<TopDocs::Fruit, MorvaneError> TopDocs::merge_fruits(const std::vector<Fruit>& fruits) const {
  Fruit merged;
  if (limit_ == 0) return merged;
  TopNComputer<DocAddress> top(top_n());
  for (const Fruit& fruit : fruits) {
    // Each segment already kept its best top_n, so the global best top_n is always among these
    // pairs.
    for (const auto& [score, address] : fruit) top.push(score, address);
  }
  std::vector<ScoredDoc<DocAddress>> best = std::move(top).into_sorted_vec();
  // With limit 3 and offset 2, top_n is 5 and entries 2 to 4 are kept; if fewer than offset pairs
  // matched, the result is empty.
  for (size_t i = offset_; i < best.size(); ++i) merged.emplace_back(best[i].score, best[i].doc);
  return merged;
}

}  // namespace morvane::collector
