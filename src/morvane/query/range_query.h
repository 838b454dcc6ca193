// RangeQuery: the documents whose field holds a value between two bounds,
// each included, excluded or absent (at least one present), each scored
// with the boost (constant score).
//
// The weight reads fast-field columns when the field is fast
// (FastFieldRangeWeight: no postings touched), and otherwise streams the
// term dictionary over the key range into a bitset (InvertedIndexRangeWeight).
// Non-fast JSON fields are refused.
//
// Immutable; shared freely between threads.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "morvane/common/bounds_range.h"
#include "morvane/query/query.h"
#include "morvane/schema/term.h"

namespace morvane::query {

class RangeQuery final : public Query {
 public:
  // Requires: at least one bound present ("At least one bound must be
  // set"); both bounds of one field.
  RangeQuery(Bound<Term> lower, Bound<Term> upper);

  // Failures: FieldNotFound for a field the schema lacks; InvalidArgument
  // "RangeQuery on JSON is only supported for fast fields currently".
  Result<std::unique_ptr<Weight>, MorvaneError> weight(const EnableScoring& mode) const override;
  std::unique_ptr<Query> box_clone() const override { return std::make_unique<RangeQuery>(*this); }
  // "RangeQuery(bounds=<lower>..<upper>)", bounds as "[term", "(term" or
  // "*" below and "term]", "term)" or "*" above.
  std::string debug_string() const override;

  // The field of the bounds.
  Field field() const;
  const Bound<Term>& lower_bound() const { return bounds_.lower_bound; }
  const Bound<Term>& upper_bound() const { return bounds_.upper_bound; }

 private:
  BoundsRange<Term> bounds_;
};

}  // namespace morvane::query
