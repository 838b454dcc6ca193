// BooleanQuery: documents matching every Must clause, none of the MustNot
// clauses and at least `minimum_number_should_match` of the Should clauses;
// the scores of the matching scoring clauses add up.
//
// Immutable; shared freely between threads.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "morvane/query/occur.h"
#include "morvane/query/query.h"

namespace morvane::query {

class BooleanQuery final : public Query {
 public:
  using Clause = std::pair<Occur, std::unique_ptr<Query>>;

  // The minimum is 1 when there are clauses and all are Should, else 0.
  explicit BooleanQuery(std::vector<Clause> subqueries);
  BooleanQuery(std::vector<Clause> subqueries, size_t minimum_number_should_match)
      : subqueries_(std::move(subqueries)),
        minimum_number_should_match_(minimum_number_should_match) {}
  BooleanQuery(const BooleanQuery& other);

  // The sub-weights in clause order; the first failure is returned.
  Result<std::unique_ptr<Weight>, MorvaneError> weight(const EnableScoring& mode) const override;
  void query_terms(FunctionRef<void(const Term&, bool)> visitor) const override;
  std::unique_ptr<Query> box_clone() const override {
    return std::make_unique<BooleanQuery>(*this);
  }
  // "BooleanQuery { subqueries: [(Must, ...), ...], minimum_number_should_match: N }"
  std::string debug_string() const override;

  const std::vector<Clause>& clauses() const { return subqueries_; }
  size_t minimum_number_should_match() const { return minimum_number_should_match_; }

 private:
  std::vector<Clause> subqueries_;
  size_t minimum_number_should_match_;
};

}  // namespace morvane::query
