/*
 * Builds range queries and chooses how each segment is searched. The constructor checks the
 * bounds, and field() reads the field from whichever bound is present. weight() picks a fast-field
 * weight when the field is fast and the bound's term type is in the listed set; otherwise it picks
 * an inverted-index weight keyed on serialized term bytes. debug_string() renders the bounds in
 * interval notation.
 */
#include "morvane/query/range_query.h"

#include <span>
#include <utility>

#include "morvane/common/check.h"
#include "morvane/query/fast_field_range_weight.h"
#include "morvane/query/inverted_index_range_weight.h"

namespace morvane::query {

RangeQuery::RangeQuery(Bound<Term> lower, Bound<Term> upper)
    : bounds_(std::move(lower), std::move(upper)) {
  // With no bound there is no term to read, so this check is what makes each later `.value()` on
  // the present bound valid.
  MORVANE_CHECK(!bounds_.is_unbounded(), "At least one bound must be set");
  // A one-sided range needs no comparison; a two-sided one must keep both terms on one field, so
  // either bound yields the field.
  MORVANE_CHECK(bounds_.lower_bound.is_unbounded() || bounds_.upper_bound.is_unbounded() ||
                    bounds_.lower_bound.value().field() == bounds_.upper_bound.value().field(),
                "assertion failed: both bounds of a range query are on one field");
}

Field RangeQuery::field() const {
  // The lower bound is read when both are present.
  return bounds_.lower_bound.is_unbounded() ? bounds_.upper_bound.value().field()
                                            : bounds_.lower_bound.value().field();
}

Result<std::unique_ptr<Weight>, MorvaneError> RangeQuery::weight(const EnableScoring& mode) const {
  const Schema& schema = mode.schema();
  const Field field = this->field();
  if (!schema.has_field(field)) {
    return Err(MorvaneError(MorvaneError::FieldNotFound{std::to_string(field.field_id())}));
  }
  const FieldEntry& entry = schema.get_field_entry(field);
  const Term& some_bound = bounds_.lower_bound.is_unbounded() ? bounds_.upper_bound.value()
                                                              : bounds_.lower_bound.value();
  // The type comes from the present bound's term, the lower one when both exist, not from the
  // schema entry.
  const Type term_type = some_bound.typ();
  const bool fast_type = term_type == Type::Str || term_type == Type::U64 ||
                         term_type == Type::I64 || term_type == Type::F64 ||
                         term_type == Type::Bool || term_type == Type::Date ||
                         term_type == Type::IpAddr || term_type == Type::Json;
  // Example: a U64 term on a fast field takes this branch, while the same term on a non-fast field
  // falls through to the inverted index.
  if (entry.is_fast() && fast_type) {
    return std::unique_ptr<Weight>(std::make_unique<FastFieldRangeWeight>(bounds_));
  }
  // This checks the schema's value type, so a non-fast JSON field is refused whatever type the
  // term has.
  if (entry.field_type().value_type() == Type::Json) {
    return Err(MorvaneError(MorvaneError::InvalidArgument{
        "RangeQuery on JSON is only supported for fast fields currently"}));
  }
  auto key = [](const Term& term) {
    // The bytes are copied into a vector the weight owns.
    const std::span<const uint8_t> bytes = term.serialized_value_bytes();
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
  };
  return std::unique_ptr<Weight>(std::make_unique<InvertedIndexRangeWeight>(
      field, bounds_.lower_bound.map(key), bounds_.upper_bound.map(key), std::nullopt));
}

std::string RangeQuery::debug_string() const {
  std::string text = "RangeQuery(bounds=";
  // Example: an included lower term t1 and no upper bound give RangeQuery(bounds=[t1..*).
  switch (bounds_.lower_bound.kind()) {
    // Appended piece by piece: GCC 12 misreads "[" + string as an
    // overlapping copy (-Wrestrict) in optimised builds.
    case BoundKind::Included: text += '['; text += bounds_.lower_bound.value().debug_string(); break;
    case BoundKind::Excluded: text += '('; text += bounds_.lower_bound.value().debug_string(); break;
    case BoundKind::Unbounded: text += "*"; break;
  }
  text += "..";
  switch (bounds_.upper_bound.kind()) {
    case BoundKind::Included: text += bounds_.upper_bound.value().debug_string() + "]"; break;
    case BoundKind::Excluded: text += bounds_.upper_bound.value().debug_string() + ")"; break;
    case BoundKind::Unbounded: text += "*"; break;
  }
  return text + ")";
}

}  // namespace morvane::query
