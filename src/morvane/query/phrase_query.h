// PhraseQuery: the documents in which its terms occur at given relative
// positions, exactly or within a slop, scored by BM25 with the number of
// phrase occurrences as the term frequency and the terms' idfs summed.
//
// Works on fields indexed with positions. Immutable once built (set_slop
// aside); shared freely between threads.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "morvane/query/phrase_weight.h"
#include "morvane/query/query.h"
#include "morvane/schema/field.h"
#include "morvane/schema/term.h"

namespace morvane::query {

class PhraseQuery final : public Query {
 public:
  // A phrase of (offset, term) pairs: each offset is the term's position
  // relative to the start of the phrase (gaps allowed). Failures:
  // InvalidArgument "A phrase query is required to have strictly more than
  // one term." for fewer than two terms, "All terms from a phrase query must
  // belong to the same field" for terms of several fields.
  static Result<PhraseQuery, MorvaneError> create(
      std::vector<std::pair<uint32_t, Term>> phrase_terms, uint32_t slop = 0);
  // The terms at offsets 0, 1, 2, ... in order; failures as create().
  static Result<PhraseQuery, MorvaneError> from_terms(std::vector<Term> terms, uint32_t slop = 0);

  // Failures: FieldNotFound for a field the schema lacks; SchemaError
  // "Applied phrase query on field \"name\", which does not have positions
  // indexed" when the field records no positions; the statistics' errors.
  Result<std::unique_ptr<Weight>, MorvaneError> weight(const EnableScoring& mode) const override;
  Result<std::unique_ptr<PhraseWeight>, MorvaneError> phrase_weight(
      const EnableScoring& mode) const;

  // Every term, with positions needed.
  void query_terms(FunctionRef<void(const Term&, bool)> visitor) const override {
    for (const auto& [offset, term] : phrase_terms_) visitor(term, true);
  }
  std::unique_ptr<Query> box_clone() const override {
    return std::make_unique<PhraseQuery>(*this);
  }
  // "PhraseQuery { field: Field(0), phrase_terms: [(0, Term(...)), ...],
  // slop: 0 }"
  std::string debug_string() const override;

  Field field() const { return field_; }
  const std::vector<std::pair<uint32_t, Term>>& phrase_terms() const { return phrase_terms_; }
  uint32_t slop() const { return slop_; }
  void set_slop(uint32_t slop) { slop_ = slop; }

 private:
  PhraseQuery(Field field, std::vector<std::pair<uint32_t, Term>> phrase_terms, uint32_t slop)
      : field_(field), phrase_terms_(std::move(phrase_terms)), slop_(slop) {}

  Field field_;
  std::vector<std::pair<uint32_t, Term>> phrase_terms_;
  uint32_t slop_;
};

}  // namespace morvane::query
