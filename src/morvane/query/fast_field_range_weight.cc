/*
 * Answers a range query from a segment's columnar fast fields, scoring each match with the
 * constant boost. scorer checks the bound terms' type against the field, then picks a column by
 * type: string and bytes columns turn key bounds into ordinal bounds through their dictionary, IP
 * columns compare 128-bit values, numeric, bool and date columns compare mapped u64 values, and
 * JSON fields find the column of the bound's path. Every path ends in a ConstScorer over a
 * RangeDocSet, or an empty scorer when the column is absent or the range selects nothing. explain
 * and for_each_pruning rebuild that scorer with boost 1.
 */
#include "morvane/query/fast_field_range_weight.h"

#include <cmath>
#include <limits>
#include <span>
#include <string_view>
#include <utility>

#include "morvane/columnar/column_type.h"
#include "morvane/common/check.h"
#include "morvane/common/uint128.h"
#include "morvane/query/automaton_weight.h"
#include "morvane/query/empty_scorer.h"
#include "morvane/query/range_doc_set.h"
#include "morvane/schema/json_path_writer.h"
#include "morvane/schema/numeric_mapping.h"

namespace morvane::query {

namespace {

using columnar::ColumnType;

// Wraps a message as an InvalidArgument error for the type-mismatch returns.
MorvaneError invalid_argument(std::string text) {
  return MorvaneError(MorvaneError::InvalidArgument{std::move(text)});
}

// The big-endian unsigned value of `bytes` (8 or 16 bytes).
template <class T>
T load_be(std::span<const uint8_t> bytes) {
  T value = 0;
  // Each byte shifts in below the earlier ones. Example: bytes {0x01, 0x02} give 0x0102 = 258.
  for (uint8_t b : bytes) value = static_cast<T>((value << 8) | b);
  return value;
}

// The inclusive range [lo, hi] of the bounds within [min, max]; nothing when
// it is empty (an excluded bound at the end of T's domain selects nothing
// beyond it).
template <class T>
std::optional<ValueRange<T>> inclusive_range(const Bound<T>& lower, const Bound<T>& upper, T min,
                                             T max) {
  T lo = min;
  switch (lower.kind()) {
    case BoundKind::Included: lo = std::max(lower.value(), min); break;
    case BoundKind::Excluded:
      // Nothing lies above T's maximum, and adding 1 would wrap to 0.
      if (lower.value() == std::numeric_limits<T>::max()) return std::nullopt;
      // An excluded lower bound becomes the next value up. Example: Excluded(5) with min 0 gives
      // lo = 6.
      lo = std::max(static_cast<T>(lower.value() + 1), min);
      break;
    case BoundKind::Unbounded: break;
  }
  T hi = max;
  switch (upper.kind()) {
    case BoundKind::Included: hi = std::min(upper.value(), max); break;
    case BoundKind::Excluded:
      // Nothing lies below 0, and subtracting 1 would wrap to T's maximum.
      if (upper.value() == 0) return std::nullopt;
      hi = std::min(static_cast<T>(upper.value() - 1), max);
      break;
    case BoundKind::Unbounded: break;
  }
  // Also catches bounds that miss the column's values. Example: [10, 20] on a column with values
  // 30..40 gives lo 30 and hi 20, so nothing.
  if (hi < lo) return std::nullopt;
  return ValueRange<T>{lo, hi};
}

template <class T>
BoxedScorer range_scorer(columnar::Column<T> column, const Bound<T>& lower, const Bound<T>& upper,
                         uint32_t max_doc, float boost) {
  // Clamping to the column's own min and max can rule out the whole range before any document is
  // read.
  const std::optional<ValueRange<T>> range =
      inclusive_range(lower, upper, column.min_value(), column.max_value());
  if (!range) return make_empty_scorer();
  return std::make_unique<ConstScorer>(
      std::make_unique<RangeDocSet<T>>(std::move(column), *range, max_doc), boost);
}

// The ordinal range of a dictionary column selecting the keys between the
// bounds.
Result<BoxedScorer, MorvaneError> dictionary_range_scorer(
    const sstable::Dictionary<sstable::VoidSSTable>& dictionary,
    const columnar::Column<uint64_t>& ords, const Bound<std::vector<uint8_t>>& lower,
    const Bound<std::vector<uint8_t>>& upper, uint32_t max_doc, float boost) {
  // The dictionary maps the key bounds to bounds on term ordinals; its error is returned as is.
  // The ordinal column is then filtered like any u64 range.
  MORVANE_ASSIGN_OR_RETURN(auto ord_bounds, dictionary.term_bounds_to_ord(lower, upper));
  return range_scorer<uint64_t>(ords, ord_bounds.first, ord_bounds.second, max_doc, boost);
}

// Only these field types have a numeric fast column; any other type gets no column type.
std::optional<ColumnType> numeric_column_type(Type type) {
  switch (type) {
    case Type::U64: return ColumnType::U64;
    case Type::I64: return ColumnType::I64;
    case Type::F64: return ColumnType::F64;
    case Type::Bool: return ColumnType::Bool;
    case Type::Date: return ColumnType::DateTime;
    default: return std::nullopt;
  }
}

// The column name is the field name, the path separator and the path. An empty path gives the
// field name alone.
std::string column_name_of_path(const std::string& field_name, std::string_view path) {
  std::string name = field_name;
  if (!path.empty()) {
    name.push_back(JSON_PATH_SEGMENT_SEP);
    name.append(path);
  }
  return name;
}

// --- JSON numbers: bound values converted to the column's number type ---

constexpr long double TWO_POW_64 = 18446744073709551616.0L;
constexpr long double TWO_POW_63 = 9223372036854775808.0L;

// The bound value as an exact long double (x87 long double holds every u64,
// i64 and double exactly); NaN for a non-number.
long double exact_value(const ValueBytes& v) {
  if (auto u = v.as_u64()) return static_cast<long double>(*u);
  if (auto i = v.as_i64()) return static_cast<long double>(*i);
  if (auto f = v.as_f64()) return static_cast<long double>(*f);
  return std::numeric_limits<long double>::quiet_NaN();
}

// The smallest (lower) or largest (upper) mapped value of a `kind` column
// that satisfies the bound; nothing when none does.
std::optional<uint64_t> column_bound(const Bound<ValueBytes>& bound, bool is_lower,
                                     NumericColumnKind kind) {
  if (bound.is_unbounded()) {
    // Unbounded sides cover every mapped u64 value of the column.
    return is_lower ? uint64_t{0} : std::numeric_limits<uint64_t>::max();
  }
  const long double x = exact_value(bound.value());
  // A bound that is not a number selects nothing.
  if (std::isnan(x)) return std::nullopt;
  const bool excluded = bound.kind() == BoundKind::Excluded;
  switch (kind) {
    case NumericColumnKind::U64:
    case NumericColumnKind::I64: {
      const long double min = kind == NumericColumnKind::U64 ? 0.0L : -TWO_POW_63;
      const long double end = kind == NumericColumnKind::U64 ? TWO_POW_64 : TWO_POW_63;
      long double c;
      if (is_lower) {
        // The smallest integer satisfying the bound. Example: Excluded(2.5) gives ceil 3, which
        // already excludes 2.5, while Excluded(3) gives 3, then 4.
        c = std::ceil(x);
        if (excluded && c == x) c += 1.0L;
        // Bounds below the type's range clamp to its minimum. A lower bound at or past its end,
        // such as 2^64 on a U64 column, selects nothing.
        if (c < min) c = min;
        if (c >= end) return std::nullopt;
      } else {
        // Mirror of the lower case. Example: an upper bound of -1 on a U64 column floors to -1 < 0
        // and selects nothing, while 1e30 on an I64 column clamps to 2^63 - 1.
        c = std::floor(x);
        if (excluded && c == x) c -= 1.0L;
        if (c >= end) c = end - 1.0L;
        if (c < min) return std::nullopt;
      }
      // c now lies within the type's range, so the casts are exact. I64 values go through
      // i64_to_u64 to match the column's stored values.
      if (kind == NumericColumnKind::U64) return static_cast<uint64_t>(c);
      return i64_to_u64(static_cast<int64_t>(c));
    }
    case NumericColumnKind::F64: {
      double d = static_cast<double>(x);
      const double toward = is_lower ? std::numeric_limits<double>::infinity()
                                     : -std::numeric_limits<double>::infinity();
      // Rounded to the inside of the range, then past an excluded value.
      if (is_lower ? static_cast<long double>(d) < x : static_cast<long double>(d) > x) {
        d = std::nextafter(d, toward);
      }
      if (excluded && static_cast<long double>(d) == x) {
        // An excluded infinity leaves no double beyond it.
        if (d == toward) return std::nullopt;
        d = std::nextafter(d, toward);
      }
      return f64_to_u64(d);
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<InclusiveU64Range> numeric_bounds_for_column(const Bound<ValueBytes>& lower,
                                                           const Bound<ValueBytes>& upper,
                                                           NumericColumnKind kind) {
  const std::optional<uint64_t> lo = column_bound(lower, true, kind);
  const std::optional<uint64_t> hi = column_bound(upper, false, kind);
  // Both sides must be satisfiable and in order. Example: Excluded(3) to Excluded(4) on an I64
  // column gives lo 4 and hi 3, so nothing.
  if (!lo || !hi || *hi < *lo) return std::nullopt;
  return InclusiveU64Range{*lo, *hi};
}

Result<BoxedScorer, MorvaneError> FastFieldRangeWeight::scorer(const SegmentReader& reader,
                                                               float boost) const {
  // The field is read from whichever bound holds a term.
  const Term& some_bound = bounds_.lower_bound.is_unbounded() ? bounds_.upper_bound.value()
                                                              : bounds_.lower_bound.value();
  const FieldEntry& entry = reader.schema().get_field_entry(some_bound.field());
  const Type field_type = entry.field_type().value_type();
  // Each bounded side must carry a term of the field's own type; otherwise the query fails instead
  // of comparing mismatched encodings.
  for (const Bound<Term>* bound : {&bounds_.lower_bound, &bounds_.upper_bound}) {
    if (!bound->is_unbounded() && bound->value().typ() != field_type) {
      return Err(invalid_argument("Field is of type " + std::string(type_name(field_type)) +
                                  ", but got term of type " +
                                  std::string(type_name(bound->value().typ()))));
    }
  }
  const fastfield::FastFieldReaders& fast = reader.fast_fields();
  const uint32_t max_doc = reader.max_doc();
  // For dictionary columns, a bound is the raw serialized bytes of its term, used as a dictionary
  // key.
  auto key_bound = [](const Bound<Term>& bound) {
    return bound.map([](const Term& term) {
      const std::span<const uint8_t> bytes = term.serialized_value_bytes();
      return std::vector<uint8_t>(bytes.begin(), bytes.end());
    });
  };

  switch (field_type) {
    case Type::Str: {
      MORVANE_ASSIGN_OR_RETURN(std::optional<columnar::StrColumn> column, fast.str(entry.name()));
      // A segment without this column has no values for the field, so nothing matches.
      if (!column) return make_empty_scorer();
      return dictionary_range_scorer(column->dictionary(), column->ords(),
                                     key_bound(bounds_.lower_bound),
                                     key_bound(bounds_.upper_bound), max_doc, boost);
    }
    case Type::Bytes: {
      MORVANE_ASSIGN_OR_RETURN(std::optional<columnar::BytesColumn> column,
                               fast.bytes(entry.name()));
      if (!column) return make_empty_scorer();
      return dictionary_range_scorer(column->dictionary(), column->ords(),
                                     key_bound(bounds_.lower_bound),
                                     key_bound(bounds_.upper_bound), max_doc, boost);
    }
    case Type::IpAddr: {
      MORVANE_ASSIGN_OR_RETURN(std::optional<columnar::Column<u128>> column,
                               fast.ip_addr(entry.name()));
      if (!column) return make_empty_scorer();
      // IP terms hold 16 big-endian bytes, read as one u128 so the comparison follows address
      // order.
      auto ip = [](const Term& term) { return load_be<u128>(term.serialized_value_bytes()); };
      return range_scorer<u128>(std::move(*column), bounds_.lower_bound.map(ip),
                                bounds_.upper_bound.map(ip), max_doc, boost);
    }
    // JSON bounds carry a path and a typed leaf, so the column is chosen per path in json_scorer.
    case Type::Json: return json_scorer(reader, entry.name(), boost);
    default: break;
  }
  const std::optional<ColumnType> column_type = numeric_column_type(field_type);
  if (!column_type) {
    return Err(invalid_argument("Field is of type " + std::string(type_name(field_type)) +
                                ", but got term of type " +
                                std::string(type_name(some_bound.typ()))));
  }
  const ColumnType types[] = {*column_type};
  // The column is opened as u64 values, allowing only the one column type matching the field;
  // `first` is the column used.
  MORVANE_ASSIGN_OR_RETURN(auto column, fast.u64_lenient_for_type(types, entry.name()));
  if (!column) return make_empty_scorer();
  // Term values are stored with the columns' order-preserving mapping.
  auto mapped = [](const Term& term) { return load_be<uint64_t>(term.serialized_value_bytes()); };
  return range_scorer<uint64_t>(std::move(column->first), bounds_.lower_bound.map(mapped),
                                bounds_.upper_bound.map(mapped), max_doc, boost);
}

Result<BoxedScorer, MorvaneError> FastFieldRangeWeight::json_scorer(const SegmentReader& reader,
                                                                    const std::string& field_name,
                                                                    float boost) const {
  // Both bounds name one path; the leaf type decides the column.
  const Term& some_bound = bounds_.lower_bound.is_unbounded() ? bounds_.upper_bound.value()
                                                              : bounds_.lower_bound.value();
  const auto json = some_bound.value().as_json();
  // A bound term without a JSON path and leaf matches nothing.
  if (!json) return make_empty_scorer();
  const std::string column_name = column_name_of_path(field_name, json->first);
  const std::optional<Type> leaf_type = json->second.try_typ();
  // Each bound is reduced to its leaf value, dropping the path already used for the column name.
  auto leaf = [](const Term& term) {
    const auto parts = term.value().as_json();
    return parts ? parts->second : ValueBytes(std::span<const uint8_t>());
  };
  const Bound<ValueBytes> lower = bounds_.lower_bound.map(leaf);
  const Bound<ValueBytes> upper = bounds_.upper_bound.map(leaf);
  // Both bounded sides must share the leaf type of the bound the column was chosen from.
  for (const Bound<ValueBytes>* bound : {&lower, &upper}) {
    if (!bound->is_unbounded() && bound->value().try_typ() != leaf_type) {
      return Err(invalid_argument("Field is of type " + std::string(type_name(*leaf_type)) +
                                  ", but got term of type " +
                                  std::string(bound->value().try_typ()
                                                  ? type_name(*bound->value().try_typ())
                                                  : "none")));
    }
  }
  // One column name can have several handles, one per stored column type. Each branch below takes
  // the first handle of a usable type.
  MORVANE_ASSIGN_OR_RETURN(const std::vector<columnar::DynamicColumnHandle> handles,
                           reader.fast_fields().columnar().read_columns(column_name));
  const uint32_t max_doc = reader.max_doc();

  if (leaf_type == Type::Str) {
    for (const columnar::DynamicColumnHandle& handle : handles) {
      if (handle.column_type() != ColumnType::Str) continue;
      MORVANE_ASSIGN_OR_RETURN(const columnar::DynamicColumn column, handle.open());
      const columnar::StrColumn* str = column.get_if<columnar::StrColumn>();
      // A Str handle that does not open as a string column ends the search with an empty scorer.
      if (str == nullptr) break;
      auto key = [](const ValueBytes& v) {
        const std::span<const uint8_t> bytes = v.value_bytes();
        return std::vector<uint8_t>(bytes.begin(), bytes.end());
      };
      return dictionary_range_scorer(str->dictionary(), str->ords(), lower.map(key),
                                     upper.map(key), max_doc, boost);
    }
    return make_empty_scorer();
  }
  if (leaf_type == Type::Date) {
    for (const columnar::DynamicColumnHandle& handle : handles) {
      if (handle.column_type() != ColumnType::DateTime) continue;
      MORVANE_ASSIGN_OR_RETURN(std::optional<columnar::Column<uint64_t>> column,
                               handle.open_u64_lenient());
      // A date handle that gives no u64 view ends the search with an empty scorer.
      if (!column) break;
      auto mapped = [](const ValueBytes& v) { return load_be<uint64_t>(v.value_bytes()); };
      return range_scorer<uint64_t>(std::move(*column), lower.map(mapped), upper.map(mapped),
                                    max_doc, boost);
    }
    return make_empty_scorer();
  }
  if (leaf_type != Type::U64 && leaf_type != Type::I64 && leaf_type != Type::F64) {
    return Err(invalid_argument("Expected term with u64, i64, f64 or date, but got " +
                                std::string(leaf_type ? type_name(*leaf_type) : "none")));
  }
  // Number leaves may be stored as I64, U64 or F64 columns. The bound values are converted to the
  // kind of the first such column that opens, so a u64 bound can also select from an i64 column.
  for (const columnar::DynamicColumnHandle& handle : handles) {
    NumericColumnKind kind;
    switch (handle.column_type()) {
      case ColumnType::I64: kind = NumericColumnKind::I64; break;
      case ColumnType::U64: kind = NumericColumnKind::U64; break;
      case ColumnType::F64: kind = NumericColumnKind::F64; break;
      default: continue;
    }
    MORVANE_ASSIGN_OR_RETURN(std::optional<columnar::Column<uint64_t>> column,
                             handle.open_u64_lenient());
    if (!column) continue;
    const std::optional<InclusiveU64Range> range = numeric_bounds_for_column(lower, upper, kind);
    // Returns at once without trying other handles, because the first numeric column that opens
    // decides the result.
    if (!range) return make_empty_scorer();
    return range_scorer<uint64_t>(std::move(*column), Bound<uint64_t>::included(range->lo),
                                  Bound<uint64_t>::included(range->hi), max_doc, boost);
  }
  return make_empty_scorer();
}

Result<scoring::Explanation, MorvaneError> FastFieldRangeWeight::explain(
    const SegmentReader& reader, DocId doc) const {
  MORVANE_ASSIGN_OR_RETURN(BoxedScorer scorer, this->scorer(reader, 1.0f));
  // seek needs a target not below the current document, so a scorer already past `doc` means no
  // match.
  if (scorer->doc() <= doc && scorer->seek(doc) == doc) {
    return scoring::Explanation("Const", 1.0f);
  }
  return Err(does_not_match(doc));
}

Result<void, MorvaneError> FastFieldRangeWeight::for_each_pruning(
    float threshold, const SegmentReader& reader,
    FunctionRef<float(DocId, float)> callback) const {
  MORVANE_ASSIGN_OR_RETURN(BoxedScorer scorer, this->scorer(reader, 1.0f));
  // Every match has the same score, so the constant-score helper handles the threshold.
  return for_each_pruning_const_score(threshold, *scorer, callback);
}

}  // namespace morvane::query
