// TermQuery: the documents whose field holds one term, scored by BM25.
// Immutable; shared freely between threads.
#pragma once

#include <memory>
#include <string>

#include "morvane/query/query.h"
#include "morvane/schema/index_record_option.h"
#include "morvane/schema/term.h"

namespace morvane::query {

class TermQuery final : public Query {
 public:
  // `option`: what the postings are read with when scoring is enabled.
  TermQuery(Term term, IndexRecordOption option) : term_(std::move(term)), option_(option) {}

  // Failures: SchemaError "Field \"name\" is not indexed." for a field
  // without an index; FieldNotFound for a field the schema lacks; the
  // statistics' errors.
  Result<std::unique_ptr<Weight>, MorvaneError> weight(const EnableScoring& mode) const override;
  // The concrete weight.
  Result<std::unique_ptr<class TermWeight>, MorvaneError> term_weight(
      const EnableScoring& mode) const;

  void query_terms(FunctionRef<void(const Term&, bool)> visitor) const override {
    visitor(term_, false);
  }
  std::unique_ptr<Query> box_clone() const override { return std::make_unique<TermQuery>(*this); }
  // "TermQuery(" + the term's debug text + ")"
  std::string debug_string() const override { return "TermQuery(" + term_.debug_string() + ")"; }

  const Term& term() const { return term_; }
  IndexRecordOption option() const { return option_; }

 private:
  Term term_;
  IndexRecordOption option_;
};

}  // namespace morvane::query
