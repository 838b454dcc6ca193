/*
 * Routes each recorded value to a per-name column writer in one of six maps, chosen by the value's
 * type. Each value is encoded to bytes kept in the shared arena. A name recorded with two value
 * types gets one writer in each map, so columns are keyed by name and type. columns() reports what
 * those writers would produce and is also the list serialize() walks, so its sort order is the
 * order columns are written.
 */
#include "morvane/columnar/columnar_writer.h"

#include <algorithm>

namespace morvane::columnar {
namespace {

template <class W>
W& writer_for(ColumnMap<W>& map, std::string_view name) {
  // Looks up by string_view through the transparent hash, so a hit builds no string.
  auto it = map.find(name);
  // On a miss, inserts a default-constructed writer under a copied name and returns it.
  if (it == map.end()) it = map.emplace(std::string(name), W()).first;
  return it->second;
}

std::span<const uint8_t> as_bytes(std::string_view text) {
  // Views the text's chars as bytes without copying, so the span is only valid while the text is.
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

}  // namespace

void ColumnarWriter::force_numerical_type(std::string_view name, NumericalType type) {
  // Creates the writer when the name is new, which is how a type can be forced before any value of
  // that column is recorded.
  writer_for(numerical_, name).force_type(type);
}

void ColumnarWriter::record_numerical(RowId row_id, std::string_view name,
                                      const NumericalValue& value) {
  writer_for(numerical_, name).record(row_id, value, arena_);
}

void ColumnarWriter::record_bool(RowId row_id, std::string_view name, bool value) {
  writer_for(bool_, name).record(row_id, encode_bool(value), arena_);
}

void ColumnarWriter::record_datetime(RowId row_id, std::string_view name,
                                     int64_t timestamp_nanos) {
  // Datetimes are stored as i64 numerical payloads, and serialize() decodes them back with as_i64.
  writer_for(datetime_, name).record(row_id, encode_numerical(NumericalValue::i64(timestamp_nanos)),
                                     arena_);
}

void ColumnarWriter::record_ip_addr(RowId row_id, std::string_view name, u128 address) {
  writer_for(ip_addr_, name).record(row_id, encode_u128(address), arena_);
}

void ColumnarWriter::record_str(RowId row_id, std::string_view name, std::string_view value) {
  // Strings go to str_ and byte strings to bytes_, so one name recorded both ways yields a Str
  // column and a Bytes column.
  writer_for(str_, name).record(row_id, as_bytes(value), arena_);
}

void ColumnarWriter::record_bytes(RowId row_id, std::string_view name,
                                  std::span<const uint8_t> value) {
  writer_for(bytes_, name).record(row_id, value, arena_);
}

std::vector<ColumnDescription> ColumnarWriter::columns(RowId num_rows) const {
  std::vector<ColumnDescription> columns;
  for (const auto& [name, writer] : numerical_) {
    // Numerical columns take their ColumnType from the writer's numerical type, while every other
    // map below has a fixed type.
    columns.push_back({name, to_column_type(writer.numerical_type()),
                       writer.column().get_cardinality(num_rows)});
  }
  const auto add = [&](const auto& map, ColumnType type, auto&& column_of) {
    for (const auto& [name, writer] : map) {
      columns.push_back({name, type, column_of(writer).get_cardinality(num_rows)});
    }
  };
  const auto itself = [](const ColumnWriter& w) -> const ColumnWriter& { return w; };
  // Dictionary writers report the cardinality of their inner ordinal column, and the other writers
  // report their own.
  const auto inner = [](const DictionaryColumnWriter& w) -> const ColumnWriter& {
    return w.column();
  };
  add(bool_, ColumnType::Bool, itself);
  add(datetime_, ColumnType::DateTime, itself);
  add(ip_addr_, ColumnType::IpAddr, itself);
  add(bytes_, ColumnType::Bytes, inner);
  add(str_, ColumnType::Str, inner);
  // Ties on name are broken by type code, so an I64 and a Str column of one name come out I64
  // first.
  std::sort(columns.begin(), columns.end(), [](const auto& a, const auto& b) {
    if (a.name != b.name) return a.name < b.name;
    return column_type_code(a.type) < column_type_code(b.type);
  });
  return columns;
}

}  // namespace morvane::columnar
