// BooleanWeight: the weights of a boolean query's clauses, combined per
// segment by the rules of combination.h (sums of scores when scoring is
// enabled). Top-k over a union of terms runs Block-Max WAND.
//
// Immutable; shared by the segment tasks of one search.
#pragma once

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "morvane/query/combination.h"
#include "morvane/query/occur.h"
#include "morvane/query/weight.h"

namespace morvane::query {

class BooleanWeight final : public Weight {
 public:
  using SubWeight = std::pair<Occur, std::unique_ptr<Weight>>;

  BooleanWeight(std::vector<SubWeight> weights, size_t minimum_number_should_match,
                bool scoring_enabled)
      : weights_(std::move(weights)),
        minimum_number_should_match_(minimum_number_should_match),
        scoring_enabled_(scoring_enabled) {}

  Result<BoxedScorer, MorvaneError> scorer(const SegmentReader& reader, float boost) const override;
  // "BooleanClause. sum of ..." over the matching Should and Must clauses,
  // or "BooleanQuery with no scoring" when scoring is disabled.
  Result<scoring::Explanation, MorvaneError> explain(const SegmentReader& reader,
                                                     DocId doc) const override;
  Result<void, MorvaneError> for_each(const SegmentReader& reader,
                                      FunctionRef<void(DocId, float)> callback) const override;
  Result<void, MorvaneError> for_each_no_score(
      const SegmentReader& reader,
      FunctionRef<void(std::span<const DocId>)> callback) const override;
  Result<void, MorvaneError> for_each_pruning(
      float threshold, const SegmentReader& reader,
      FunctionRef<float(DocId, float)> callback) const override;

 private:
  // The clause scorers of `reader`, grouped by Occur.
  Result<ClauseScorers, MorvaneError> clause_scorers(const SegmentReader& reader,
                                                     float boost) const;

  std::vector<SubWeight> weights_;
  size_t minimum_number_should_match_;
  bool scoring_enabled_;
};

}  // namespace morvane::query
