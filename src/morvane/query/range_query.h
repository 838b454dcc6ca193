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

// Term-dictionary range: the documents of every key between the bounds (the
// terms' value bytes), read documents-only into a bitset; optionally stops
// after `limit` terms.
class InvertedIndexRangeWeight final : public Weight {
 public:
  InvertedIndexRangeWeight(Field field, Bound<std::vector<uint8_t>> lower,
                           Bound<std::vector<uint8_t>> upper, std::optional<uint64_t> limit)
      : field_(field), lower_(std::move(lower)), upper_(std::move(upper)), limit_(limit) {}

  Result<BoxedScorer, MorvaneError> scorer(const SegmentReader& reader, float boost) const override;
  // "RangeQuery" with value 1.0, else the "does not match" error.
  Result<scoring::Explanation, MorvaneError> explain(const SegmentReader& reader,
                                                     DocId doc) const override;
  // Stops once the threshold reaches the constant score.
  Result<void, MorvaneError> for_each_pruning(
      float threshold, const SegmentReader& reader,
      FunctionRef<float(DocId, float)> callback) const override;

 private:
  Field field_;
  Bound<std::vector<uint8_t>> lower_;
  Bound<std::vector<uint8_t>> upper_;
  std::optional<uint64_t> limit_;
};

// Fast-field range: the bounds turned into an inclusive range of the
// column's values and read through a RangeDocSet.
class FastFieldRangeWeight final : public Weight {
 public:
  explicit FastFieldRangeWeight(BoundsRange<Term> bounds) : bounds_(std::move(bounds)) {}

  // An EmptyScorer for a segment without the column or an empty range.
  // Failures (InvalidArgument): "Field is of type <field type>, but got term
  // of type <term type>"; for JSON numbers "Expected term with u64, i64, f64
  // or date, but got <type>"; errors opening the column.
  Result<BoxedScorer, MorvaneError> scorer(const SegmentReader& reader, float boost) const override;
  // "Const" with value 1.0, else the "does not match" error.
  Result<scoring::Explanation, MorvaneError> explain(const SegmentReader& reader,
                                                     DocId doc) const override;
  // Stops once the threshold reaches the constant score, so a top-k over a
  // wide range reads only the first windows of the column.
  Result<void, MorvaneError> for_each_pruning(
      float threshold, const SegmentReader& reader,
      FunctionRef<float(DocId, float)> callback) const override;

 private:
  // Columns of a JSON path: strings, dates, or numbers of any of the three
  // numerical column types (bounds converted to the column's type).
  Result<BoxedScorer, MorvaneError> json_scorer(const SegmentReader& reader,
                                                const std::string& field_name, float boost) const;

  BoundsRange<Term> bounds_;
};

// A numeric bound value of a JSON term, read as the type of the column that
// stores the path, keeping the set of matching values. Exposed for tests.
enum class NumericColumnKind { I64, U64, F64 };
struct InclusiveU64Range {
  uint64_t lo;
  uint64_t hi;
};
// The inclusive range of mapped column values (order-preserving u64) that
// the bounds select in a column of `kind`; nothing when no value can match.
// Bound values are held as terms' leaf values (U64, I64 or F64).
std::optional<InclusiveU64Range> numeric_bounds_for_column(const Bound<ValueBytes>& lower,
                                                           const Bound<ValueBytes>& upper,
                                                           NumericColumnKind kind);

}  // namespace morvane::query
