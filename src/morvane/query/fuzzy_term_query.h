// FuzzyTermQuery: the documents holding a term of a field within a
// Levenshtein distance (0, 1 or 2) of a text, each scored with the boost
// (constant score). In prefix mode a term matches when it starts with a
// string within the distance. With transposition_cost_one, swapping two
// adjacent characters counts as one edit instead of two.
//
// The automaton builders are shared process-wide (levenshtein/builder_cache.h);
// the weight builds one automaton for the text and streams each segment's
// term dictionary through it. Immutable; shared freely between threads.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "morvane/query/query.h"
#include "morvane/schema/term.h"

namespace morvane::query {

// Distances from this value on are refused.
inline constexpr uint8_t FUZZY_DISTANCE_LIMIT = 3;

class FuzzyTermQuery final : public Query {
 public:
  FuzzyTermQuery(Term term, uint8_t distance, bool transposition_cost_one, bool prefix = false)
      : term_(std::move(term)),
        distance_(distance),
        transposition_cost_one_(transposition_cost_one),
        prefix_(prefix) {}
  // The prefix-mode query.
  static FuzzyTermQuery new_prefix(Term term, uint8_t distance, bool transposition_cost_one) {
    return FuzzyTermQuery(std::move(term), distance, transposition_cost_one, true);
  }

  // Failures (InvalidArgument): "Levenshtein distance of <d> is not allowed.
  // Choose a value less than 3"; a term that is not text ("The fuzzy term
  // query requires a string term."); a JSON term whose value is not text
  // ("The fuzzy term query requires a string path type for a json term.
  // Found <type>") or not UTF-8 ("Failed to convert json term value bytes to
  // utf8 string.").
  Result<std::unique_ptr<Weight>, MorvaneError> weight(const EnableScoring& mode) const override;
  std::unique_ptr<Query> box_clone() const override {
    return std::make_unique<FuzzyTermQuery>(*this);
  }
  // "FuzzyTermQuery(term=<term>, distance=<d>, transposition_cost_one=<b>,
  // prefix=<b>)"
  std::string debug_string() const override;

  const Term& term() const { return term_; }
  uint8_t distance() const { return distance_; }
  bool transposition_cost_one() const { return transposition_cost_one_; }
  bool prefix() const { return prefix_; }

 private:
  Term term_;
  uint8_t distance_;
  bool transposition_cost_one_;
  bool prefix_;
};

}  // namespace morvane::query
