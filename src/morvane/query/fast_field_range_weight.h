// FastFieldRangeWeight: the range weight of fast fields: the bounds are
// turned into an inclusive range of the column's values (term ordinals for
// text, u128 for IP addresses, the order-preserving u64 mapping for numbers,
// dates and booleans, converted bounds for the numbers of JSON paths) and
// the column is read through a RangeDocSet. No postings are touched.
//
// Immutable; shared by the segment tasks of one search.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "morvane/common/bounds_range.h"
#include "morvane/query/weight.h"
#include "morvane/schema/term.h"

namespace morvane::query {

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
