/*
 * Records a column's values into its operation stream and tracks its cardinality. The numerical
 * writer adds type inference or a forced-type check, and the dictionary writer maps each value to
 * an id. Both then hand the encoded payload to ColumnWriter::record.
 */
#include "morvane/columnar/column_writer.h"

#include <cstring>
#include <string>

#include "morvane/common/check.h"

namespace morvane::columnar {

void ColumnWriter::record(RowId row_id, const ValuePayload& payload, MemoryArena& arena) {
  // A row after the last one starts a new row, while the same row again only appends a value. For
  // example, rows 0 then 0 make the column multivalued, and a first row of 3 makes it optional.
  const RowId expected = last_row_ ? *last_row_ + 1 : 0;
  if (row_id == expected) {
    write_new_row_op(stream_, arena, row_id);
  } else if (row_id > expected) {
    write_new_row_op(stream_, arena, row_id);
    if (cardinality_ < Cardinality::Optional) cardinality_ = Cardinality::Optional;
  } else {
    cardinality_ = Cardinality::Multivalued;
  }
  last_row_ = row_id;
  write_value_op(stream_, arena, payload);
}

Cardinality ColumnWriter::get_cardinality(RowId num_rows) const {
  if (cardinality_ == Cardinality::Multivalued) return Cardinality::Multivalued;
  // The 64-bit widening keeps the +1 from wrapping. For example, a last row of 7 with 10 rows
  // gives 8 < 10, so the column is optional.
  if (!last_row_ || static_cast<uint64_t>(*last_row_) + 1 < num_rows) {
    return Cardinality::Optional;
  }
  return cardinality_;
}

void NumericalColumnWriter::record(RowId row_id, const NumericalValue& value, MemoryArena& arena) {
  if (forced_type_) {
    MORVANE_CHECK(value.type() == *forced_type_,
                  "Input type forbidden. This column has been forced to type " +
                      std::string(numerical_type_name(*forced_type_)) + ", received " +
                      value.debug_string());
  } else {
    // When the type is forced, inference is left untouched.
    inference_.accept(value);
  }
  column_.record(row_id, encode_numerical(value), arena);
}

void DictionaryColumnWriter::record(RowId row_id, std::span<const uint8_t> value,
                                    MemoryArena& arena) {
  const std::string_view key(reinterpret_cast<const char*>(value.data()), value.size());
  auto it = ids_.find(key);
  if (it == ids_.end()) {
    // Distinct values are copied once into the arena, which keeps them alive.
    uint8_t* copy = arena.allocate(value.size() == 0 ? 1 : value.size());
    if (!value.empty()) std::memcpy(copy, value.data(), value.size());
    const std::string_view stored(reinterpret_cast<const char*>(copy), value.size());
    // Ids follow first appearance: the new id is terms_.size() before the push.
    it = ids_.emplace(stored, static_cast<uint32_t>(terms_.size())).first;
    terms_.push_back(stored);
  }
  column_.record(row_id, encode_u64(it->second), arena);
}

}  // namespace morvane::columnar
