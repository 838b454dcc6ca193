/*
 * Builds one scorer per sub-weight for a segment and hands the grouped set to the combination
 * helpers, either as one boxed scorer or through one of three driving loops. The scorer method
 * takes the caller's boost, while explain and the loops use 1.0. The explain method runs the
 * scorer on the segment and collects details from the non-MustNot sub-weights.
 */
#include "morvane/query/boolean_weight.h"

#include "morvane/query/term_scorer.h"

namespace morvane::query {

namespace {

// Adapts the optional damage error that the combination loops return into the Result the Weight
// interface expects.
Result<void, MorvaneError> as_result(std::optional<MorvaneError> error) {
  if (error) return Err(std::move(*error));
  return Ok();
}

}  // namespace

Result<ClauseScorers, MorvaneError> BooleanWeight::clause_scorers(const SegmentReader& reader,
                                                                  float boost) const {
  ClauseScorers clauses;
  for (const auto& [occur, weight] : weights_) {
    // The first sub-weight that fails aborts the whole build, so no partial ClauseScorers is
    // returned.
    MORVANE_ASSIGN_OR_RETURN(BoxedScorer scorer, weight->scorer(reader, boost));
    clauses.add(occur, std::move(scorer));
  }
  return clauses;
}

Result<BoxedScorer, MorvaneError> BooleanWeight::scorer(const SegmentReader& reader,
                                                        float boost) const {
  MORVANE_ASSIGN_OR_RETURN(ClauseScorers clauses, clause_scorers(reader, boost));
  return boolean_scorer<TermScorer>(std::move(clauses), minimum_number_should_match_,
                                    scoring_enabled_);
}

Result<scoring::Explanation, MorvaneError> BooleanWeight::explain(const SegmentReader& reader,
                                                                  DocId doc) const {
  MORVANE_ASSIGN_OR_RETURN(BoxedScorer scorer, this->scorer(reader, 1.0f));
  // A fresh scorer stands on its first match; if that is already past doc, or seeking lands beyond
  // it, doc is not matched.
  if (scorer->doc() > doc || scorer->seek(doc) != doc) return Err(does_not_match(doc));
  // Without scoring, every match is explained by the constant 1.
  if (!scoring_enabled_) return scoring::Explanation("BooleanQuery with no scoring", 1.0f);
  // The total comes from the combined scorer; the details are recomputed per clause, and a clause
  // whose own explain fails is left out.
  scoring::Explanation explanation("BooleanClause. sum of ...", scorer->score());
  for (const auto& [occur, weight] : weights_) {
    if (occur == Occur::MustNot) continue;
    if (auto child = weight->explain(reader, doc)) explanation.add_detail(std::move(*child));
  }
  return explanation;
}

Result<void, MorvaneError> BooleanWeight::for_each(const SegmentReader& reader,
                                                   FunctionRef<void(DocId, float)> callback) const {
  MORVANE_ASSIGN_OR_RETURN(ClauseScorers clauses, clause_scorers(reader, 1.0f));
  return as_result(boolean_for_each<TermScorer>(std::move(clauses), minimum_number_should_match_,
                                      scoring_enabled_, callback));
}

Result<void, MorvaneError> BooleanWeight::for_each_no_score(
    const SegmentReader& reader, FunctionRef<void(std::span<const DocId>)> callback) const {
  MORVANE_ASSIGN_OR_RETURN(ClauseScorers clauses, clause_scorers(reader, 1.0f));
  return as_result(boolean_for_each_no_score<TermScorer>(std::move(clauses), minimum_number_should_match_,
                                               scoring_enabled_, callback));
}

Result<void, MorvaneError> BooleanWeight::for_each_pruning(
    float threshold, const SegmentReader& reader, FunctionRef<float(DocId, float)> callback) const {
  MORVANE_ASSIGN_OR_RETURN(ClauseScorers clauses, clause_scorers(reader, 1.0f));
  return as_result(boolean_for_each_pruning<TermScorer>(std::move(clauses), minimum_number_should_match_,
                                              scoring_enabled_, threshold, callback));
}

}  // namespace morvane::query
