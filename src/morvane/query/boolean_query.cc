/*
 * Holds a boolean query's (Occur, sub-query) clauses and its Should minimum, deep-copies them
 * through box_clone, and turns them into a BooleanWeight whose sub-weights keep the clause order;
 * term visiting and debug text walk the same clauses.
 */
#include "morvane/query/boolean_query.h"

#include <algorithm>

#include "morvane/query/boolean_weight.h"

namespace morvane::query {

namespace {

size_t default_minimum(const std::vector<BooleanQuery::Clause>& subqueries) {
  const bool all_should = std::all_of(subqueries.begin(), subqueries.end(),
                                      [](const auto& clause) { return clause.first == Occur::Should; });
  // An empty list yields 0 even though all_of is true on it; e.g. [Should a, Should b] gives 1,
  // while [Must a, Should b] gives 0.
  return !subqueries.empty() && all_should ? 1 : 0;
}

}  // namespace

BooleanQuery::BooleanQuery(std::vector<Clause> subqueries)
    : subqueries_(std::move(subqueries)), minimum_number_should_match_(default_minimum(subqueries_)) {}

BooleanQuery::BooleanQuery(const BooleanQuery& other)
    : minimum_number_should_match_(other.minimum_number_should_match_) {
  subqueries_.reserve(other.subqueries_.size());
  for (const auto& [occur, query] : other.subqueries_) {
    // Clauses own their sub-queries through unique_ptr, so each one is cloned rather than copied.
    subqueries_.emplace_back(occur, query->box_clone());
  }
}

Result<std::unique_ptr<Weight>, MorvaneError> BooleanQuery::weight(const EnableScoring& mode) const {
  std::vector<BooleanWeight::SubWeight> weights;
  weights.reserve(subqueries_.size());
  for (const auto& [occur, query] : subqueries_) {
    MORVANE_ASSIGN_OR_RETURN(std::unique_ptr<Weight> weight, query->weight(mode));
    weights.emplace_back(occur, std::move(weight));
  }
  return std::unique_ptr<Weight>(std::make_unique<BooleanWeight>(
      std::move(weights), minimum_number_should_match_, mode.is_scoring_enabled()));
}

void BooleanQuery::query_terms(FunctionRef<void(const Term&, bool)> visitor) const {
  // Every clause is visited, MustNot ones included.
  for (const auto& clause : subqueries_) clause.second->query_terms(visitor);
}

std::string BooleanQuery::debug_string() const {
  std::string text = "BooleanQuery { subqueries: [";
  for (size_t i = 0; i < subqueries_.size(); ++i) {
    if (i > 0) text += ", ";
    text += "(";
    text += occur_debug_name(subqueries_[i].first);
    text += ", ";
    text += subqueries_[i].second->debug_string();
    text += ")";
  }
  text += "], minimum_number_should_match: " + std::to_string(minimum_number_should_match_) + " }";
  return text;
}

}  // namespace morvane::query
