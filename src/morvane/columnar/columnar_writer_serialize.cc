// ColumnarWriter::serialize: decodes each column's operations, converts the
// values to the column's final type and writes the columns in key order.
#include <algorithm>
#include <numeric>

#include "morvane/column_values/monotonic_mapping.h"
#include "morvane/columnar/columnar_format.h"
#include "morvane/columnar/columnar_serializer.h"
#include "morvane/columnar/columnar_writer.h"

namespace morvane::columnar {
namespace {

using column_index::SerializableColumnIndex;

// Renumbers the rows of `column` through `old_to_new` and puts them back in
// increasing order, each row keeping its values in their order.
template <class T>
DecodedColumn<T> remap_rows(const DecodedColumn<T>& column, std::span<const RowId> old_to_new) {
  // Sorts positions rather than rows by their new id, so each row's value range can be copied
  // whole afterwards. Because the mapping is a permutation, no two rows share a new id.
  std::vector<size_t> order(column.rows.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return old_to_new[column.rows[a]] < old_to_new[column.rows[b]];
  });
  DecodedColumn<T> remapped;
  remapped.rows.reserve(column.rows.size());
  remapped.values.reserve(column.values.size());
  for (const size_t i : order) {
    // Example with old_to_new {2, 0, 1}: old row 1 (new 0) comes first, then old row 2 (new 1),
    // then old row 0 (new 2).
    remapped.rows.push_back(old_to_new[column.rows[i]]);
    // Copies this row's values in their recorded order, so a multivalued row keeps its value
    // order.
    for (uint32_t pos = column.start_offsets[i]; pos < column.start_offsets[i + 1]; ++pos) {
      remapped.values.push_back(column.values[pos]);
    }
    remapped.start_offsets.push_back(static_cast<uint32_t>(remapped.values.size()));
  }
  return remapped;
}

template <class T>
SerializableColumnIndex index_of(const DecodedColumn<T>& column, Cardinality cardinality,
                                 RowId num_rows) {
  // Full stores no rows, Optional lists the rows that have a value, and Multivalued also gives
  // each row's start offset, widened to u64.
  switch (cardinality) {
    case Cardinality::Full:
      return SerializableColumnIndex::full();
    case Cardinality::Optional:
      return SerializableColumnIndex::optional(
          {num_rows, std::make_shared<VecIterable<RowId>>(column.rows)});
    case Cardinality::Multivalued: {
      std::vector<uint64_t> offsets(column.start_offsets.begin(), column.start_offsets.end());
      return SerializableColumnIndex::multivalued(
          {{num_rows, std::make_shared<VecIterable<RowId>>(column.rows)},
           std::make_shared<VecIterable<uint64_t>>(std::move(offsets))});
    }
  }
  // Reached only for a cardinality value outside the enum.
  return SerializableColumnIndex::full();
}

// Decodes `writer`'s values with `decode`, applies the row mapping and
// describes the index.
template <class T, class Decode>
std::pair<DecodedColumn<T>, SerializableColumnIndex> prepare(
    const ColumnWriter& writer, RowId num_rows, std::optional<std::span<const RowId>> old_to_new,
    Decode&& decode) {
  DecodedColumn<T> column = writer.decode<T>(decode);
  if (old_to_new) column = remap_rows(column, *old_to_new);
  // Cardinality comes from the writer, not the remapped column. A permutation changes neither
  // which rows have values nor how many each has, so both agree.
  const Cardinality cardinality = writer.get_cardinality(num_rows);
  SerializableColumnIndex index = index_of(column, cardinality, num_rows);
  return {std::move(column), std::move(index)};
}

IoResult write_dictionary_column(const DictionaryColumnWriter& writer, RowId num_rows,
                                 std::optional<std::span<const RowId>> old_to_new, Write& out) {
  // Terms are indexed by id in recording order, and the dictionary is written sorted, so the ids
  // are ranked by term bytes.
  const std::vector<std::string_view>& terms = writer.terms();
  std::vector<uint32_t> sorted_ids(terms.size());
  std::iota(sorted_ids.begin(), sorted_ids.end(), 0u);
  std::sort(sorted_ids.begin(), sorted_ids.end(),
            [&](uint32_t a, uint32_t b) { return terms[a] < terms[b]; });
  std::vector<uint64_t> ordinal_of_id(terms.size());
  std::vector<std::string_view> sorted_terms;
  sorted_terms.reserve(terms.size());
  for (size_t rank = 0; rank < sorted_ids.size(); ++rank) {
    // Example: terms {"zebra", "apple"} give sorted_ids {1, 0}, ordinal_of_id {1, 0} and
    // sorted_terms {"apple", "zebra"}.
    ordinal_of_id[sorted_ids[rank]] = rank;
    sorted_terms.push_back(terms[sorted_ids[rank]]);
  }
  auto [column, index] = prepare<uint64_t>(
      writer.column(), num_rows, old_to_new,
      [&](std::span<const uint8_t> payload) { return ordinal_of_id[decode_u64(payload)]; });
  return serialize_dictionary_column(sorted_terms, index,
                                     VecIterable<uint64_t>(std::move(column.values)), out);
}

}  // namespace

IoResult ColumnarWriter::serialize(RowId num_rows,
                                   std::optional<std::span<const RowId>> old_to_new_row_ids,
                                   Write& out) const {
  // A mapping whose length differs from num_rows aborts here, before anything is written to out.
  if (old_to_new_row_ids) {
    MORVANE_CHECK(old_to_new_row_ids->size() == num_rows,
                  "assertion failed: old_to_new_row_ids.len() == num_rows");
  }
  ColumnarSerializer serializer(out);
  // Columns are written in the (name, type code) order that columns() returns.
  for (const ColumnDescription& description : columns(num_rows)) {
    // Names rejected by name_is_writable, such as ones holding a 0x00 byte in the tests, are
    // skipped here even though columns() lists them.
    if (!name_is_writable(description.name)) continue;
    Write& column_out = serializer.start_column(description.name, description.type);
    const std::string_view name = description.name;
    switch (description.type) {
      case ColumnType::I64:
      case ColumnType::U64:
      case ColumnType::F64: {
        // Every numerical ColumnType listed by columns() comes from numerical_, so this lookup
        // finds a listed column.
        const NumericalColumnWriter& writer = numerical_.find(name)->second;
        const NumericalType type = writer.numerical_type();
        auto [column, index] = prepare<uint64_t>(
            writer.column(), num_rows, old_to_new_row_ids, [type](std::span<const uint8_t> payload) {
              // Each value is coerced to the column's type and stored as its mapped u64. A value
              // that does not fit aborts instead of being dropped.
              const std::optional<NumericalValue> value = decode_numerical(payload).coerce(type);
              MORVANE_CHECK(value.has_value(), "assertion failed: value fits the column type");
              return value->to_mapped_u64();
            });
        MORVANE_TRY(serialize_u64_column(index, VecIterable<uint64_t>(std::move(column.values)),
                                         column_out));
        break;
      }
      case ColumnType::Bool: {
        auto [column, index] = prepare<uint64_t>(
            bool_.find(name)->second, num_rows, old_to_new_row_ids,
            [](std::span<const uint8_t> payload) -> uint64_t { return decode_bool(payload) ? 1 : 0; });
        MORVANE_TRY(serialize_u64_column(index, VecIterable<uint64_t>(std::move(column.values)),
                                         column_out));
        break;
      }
      case ColumnType::DateTime: {
        auto [column, index] = prepare<uint64_t>(
            datetime_.find(name)->second, num_rows, old_to_new_row_ids,
            [](std::span<const uint8_t> payload) {
              // The i64 timestamp is turned into a u64 through column_values::i64_to_u64.
              return column_values::i64_to_u64(decode_numerical(payload).as_i64());
            });
        MORVANE_TRY(serialize_u64_column(index, VecIterable<uint64_t>(std::move(column.values)),
                                         column_out));
        break;
      }
      case ColumnType::IpAddr: {
        // IP addresses keep their full 128-bit value and go to the u128 column serializer.
        auto [column, index] = prepare<u128>(ip_addr_.find(name)->second, num_rows,
                                             old_to_new_row_ids, decode_u128);
        MORVANE_TRY(serialize_u128_column(index, VecIterable<u128>(std::move(column.values)),
                                          column_out));
        break;
      }
      // Bytes and Str share one path, and only the source map differs.
      case ColumnType::Bytes:
        MORVANE_TRY(write_dictionary_column(bytes_.find(name)->second, num_rows,
                                            old_to_new_row_ids, column_out));
        break;
      case ColumnType::Str:
        MORVANE_TRY(write_dictionary_column(str_.find(name)->second, num_rows,
                                            old_to_new_row_ids, column_out));
        break;
    }
    // Closes the column opened by start_column above; each start is matched by one end before the
    // next column.
    MORVANE_TRY(serializer.end_column());
  }
  // The footer carries num_rows, as the footer layout test checks.
  return serializer.finish(num_rows);
}

}  // namespace morvane::columnar
