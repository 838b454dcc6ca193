// ColumnarWriter: collects the fast-field values of a segment being indexed,
// column by column, and writes them as one columnar file.
//
// Values go into per-column operation streams in a memory arena; nothing is
// sorted or encoded until serialize(). Columns are keyed by (name, type): one
// name may carry columns of several types. Single owner; not thread-safe.
// Layout of the written file: columnar_format.h.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "morvane/columnar/column_type.h"
#include "morvane/columnar/column_writer.h"
#include "morvane/columnar/memory_arena.h"
#include "morvane/columnar/numerical_value.h"
#include "morvane/common/io_error.h"
#include "morvane/common/result.h"
#include "morvane/common/uint128.h"
#include "morvane/common/write.h"

namespace morvane::columnar {

// Hashes std::string and std::string_view alike, so lookups by view do not
// build a string.
struct NameHash {
  using is_transparent = void;
  size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
};
struct NameEq {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const { return a == b; }
};
template <class W>
using ColumnMap = std::unordered_map<std::string, W, NameHash, NameEq>;

// A column as it will be written: its name, final type and cardinality.
struct ColumnDescription {
  std::string name;
  ColumnType type;
  Cardinality cardinality;

  friend bool operator==(const ColumnDescription&, const ColumnDescription&) = default;
};

class ColumnarWriter {
 public:
  // Makes the numerical column `name` accept only values of `type` and be
  // written with that type. Requires: before any value of that column.
  void force_numerical_type(std::string_view name, NumericalType type);

  // Each record call appends one value of row `row_id` to the column of
  // (name, type). Requires: row ids non-decreasing across calls of a column.
  void record_numerical(RowId row_id, std::string_view name, const NumericalValue& value);
  void record_bool(RowId row_id, std::string_view name, bool value);
  void record_datetime(RowId row_id, std::string_view name, int64_t timestamp_nanos);
  void record_ip_addr(RowId row_id, std::string_view name, u128 address);
  void record_str(RowId row_id, std::string_view name, std::string_view value);
  void record_bytes(RowId row_id, std::string_view name, std::span<const uint8_t> value);

  // Bytes held by the recorded values.
  size_t mem_usage() const { return arena_.mem_usage(); }

  // Every column that serialize() would write for `num_rows` rows (names
  // with a 0x00 byte included), sorted by (name bytes, type code).
  std::vector<ColumnDescription> columns(RowId num_rows) const;

  // Writes the columnar file of `num_rows` rows to `out`. With
  // `old_to_new_row_ids` (entry k: the new id of row k; a permutation of
  // 0..num_rows), rows are written in the new order. Failures: `out`'s.
  IoResult serialize(RowId num_rows, std::optional<std::span<const RowId>> old_to_new_row_ids,
                     Write& out) const;

 private:
  MemoryArena arena_;
  ColumnMap<NumericalColumnWriter> numerical_;
  ColumnMap<ColumnWriter> bool_;
  ColumnMap<ColumnWriter> datetime_;
  ColumnMap<ColumnWriter> ip_addr_;
  ColumnMap<DictionaryColumnWriter> bytes_;
  ColumnMap<DictionaryColumnWriter> str_;
};

}  // namespace morvane::columnar
