/*
 * Wraps an inner query's weight so that its scorers receive the accumulated boost multiplied by
 * this one, and its explanations report the product; with scoring disabled no wrapper is made.
 */
#include "morvane/query/boost_query.h"

#include <fmt/format.h>

namespace morvane::query {

namespace {

class BoostWeight final : public Weight {
 public:
  BoostWeight(std::unique_ptr<Weight> weight, float boost) : weight_(std::move(weight)), boost_(boost) {}

  Result<BoxedScorer, MorvaneError> scorer(const SegmentReader& reader, float boost) const override {
    // Boosts compound: BoostQuery(BoostQuery(q, 3), 2) scored with boost 1 reaches q's weight with
    // 1 * 2 * 3 = 6.
    return weight_->scorer(reader, boost * boost_);
  }

  Result<scoring::Explanation, MorvaneError> explain(const SegmentReader& reader,
                                                     DocId doc) const override {
    MORVANE_ASSIGN_OR_RETURN(scoring::Explanation inner, weight_->explain(reader, doc));
    // An inner value of 1.5 under boost 2 is reported as 3.
    scoring::Explanation explanation("Boost x" + float_text(boost_) + " of ...",
                                     inner.value() * boost_);
    explanation.add_detail(std::move(inner));
    return explanation;
  }

  Result<uint32_t, MorvaneError> count(const SegmentReader& reader) const override {
    // Boosting changes scores only, not which documents match, so the count is the inner one.
    return weight_->count(reader);
  }

 private:
  std::unique_ptr<Weight> weight_;
  float boost_;
};

}  // namespace

std::string float_text(float value) { return fmt::format("{}", value); }

Result<std::unique_ptr<Weight>, MorvaneError> BoostQuery::weight(const EnableScoring& mode) const {
  MORVANE_ASSIGN_OR_RETURN(std::unique_ptr<Weight> inner, query_->weight(mode));
  if (!mode.is_scoring_enabled()) return inner;
  return std::unique_ptr<Weight>(std::make_unique<BoostWeight>(std::move(inner), boost_));
}

std::string BoostQuery::debug_string() const {
  return "Boost(query=" + query_->debug_string() + ", boost=" + float_text(boost_) + ")";
}

}  // namespace morvane::query
