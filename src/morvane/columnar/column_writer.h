// The recording side of one column: its operation stream, the cardinality
// seen so far, and for dictionary columns the interning of distinct values.
//
// Owned by the ColumnarWriter (single thread). Rows must be recorded in
// non-decreasing row id order.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "morvane/column_index/cardinality.h"
#include "morvane/columnar/column_operation.h"
#include "morvane/columnar/memory_arena.h"
#include "morvane/columnar/numerical_value.h"

namespace morvane::columnar {

using column_index::Cardinality;

// The values of a column in row order, as read back from its stream.
template <class T>
struct DecodedColumn {
  // The rows with at least one value, ascending.
  std::vector<RowId> rows;
  // 0, then the running number of values: one entry per row plus the total.
  std::vector<uint32_t> start_offsets{0};
  std::vector<T> values;
};

class ColumnWriter {
 public:
  // Appends a value for `row_id`, tracking the cardinality: a skipped row
  // makes the column at least optional, a second value for a row makes it
  // multivalued.
  void record(RowId row_id, const ValuePayload& payload, MemoryArena& arena);

  // The cardinality to write for a columnar of `num_rows` rows: a column
  // that is not multivalued and has no value for the last rows is optional.
  Cardinality get_cardinality(RowId num_rows) const;

  // Calls `on_value(row_id, payload)` for every value, in recording order.
  template <class F>
  void for_each_value(F&& on_value) const {
    ColumnOperationReader reader(stream_);
    ColumnOperation op;
    RowId row = 0;
    while (reader.next(op)) {
      if (op.is_new_row) {
        row = op.row_id;
      } else {
        on_value(row, op.value_bytes());
      }
    }
  }

  // The column's values decoded by `decode(payload)`.
  template <class T, class Decode>
  DecodedColumn<T> decode(Decode&& decode_value) const {
    DecodedColumn<T> column;
    for_each_value([&](RowId row, std::span<const uint8_t> payload) {
      if (column.rows.empty() || column.rows.back() != row) {
        if (!column.rows.empty()) column.start_offsets.push_back(static_cast<uint32_t>(column.values.size()));
        column.rows.push_back(row);
      }
      column.values.push_back(decode_value(payload));
    });
    if (!column.rows.empty()) column.start_offsets.push_back(static_cast<uint32_t>(column.values.size()));
    return column;
  }

 private:
  std::optional<RowId> last_row_;
  Cardinality cardinality_ = Cardinality::Full;
  ExpandableStream stream_;
};

// A numerical column: also infers the column's numerical type, unless the
// type was forced.
class NumericalColumnWriter {
 public:
  // Requires: no value recorded yet.
  void force_type(NumericalType type) { forced_type_ = type; }
  // Stops with "Input type forbidden. This column has been forced to type
  // <type>, received <value>" when the type was forced to another one.
  void record(RowId row_id, const NumericalValue& value, MemoryArena& arena);
  NumericalType numerical_type() const {
    return forced_type_ ? *forced_type_ : inference_.numerical_type();
  }
  const ColumnWriter& column() const { return column_; }

 private:
  ColumnWriter column_;
  NumericalTypeInference inference_;
  std::optional<NumericalType> forced_type_;
};

// A Str or Bytes column: each distinct value gets an id in order of first
// appearance, and the id is what the stream records.
class DictionaryColumnWriter {
 public:
  void record(RowId row_id, std::span<const uint8_t> value, MemoryArena& arena);
  const ColumnWriter& column() const { return column_; }
  // The distinct values, indexed by id. They point into the arena.
  const std::vector<std::string_view>& terms() const { return terms_; }

 private:
  ColumnWriter column_;
  std::unordered_map<std::string_view, uint32_t> ids_;
  std::vector<std::string_view> terms_;
};

}  // namespace morvane::columnar
