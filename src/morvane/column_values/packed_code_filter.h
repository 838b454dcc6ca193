// Row filtering on bit-packed codes, shared by the readers that store one
// packed code per row (the bit-packed u64 codec and the u128 compact space).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "morvane/bitpacker/bit_unpacker.h"
#include "morvane/column_values/column_values.h"

namespace morvane::column_values {

// Appends to `positions` every row of `rows` (clipped to `num_vals`) whose
// code lies in [low, high], in row order.
inline void append_rows_with_codes(const bitpacker::BitUnpacker& unpacker,
                                   std::span<const uint8_t> data, uint64_t low, uint64_t high,
                                   RowIdRange rows, RowId num_vals,
                                   std::vector<RowId>& positions) {
  const RowId end = rows.end < num_vals ? rows.end : num_vals;
  if (low > high || rows.start >= end) return;
  const RowIdRange row_range{rows.start, end};
  const ValueRange<uint64_t> code_range{low, high};
  // Opening checked the stream length, so the filter cannot fail; were it to,
  // the answer would only be empty.
  if (positions.empty()) {
    (void)unpacker.get_ids_for_value_range(code_range, row_range, data, positions);
    return;
  }
  std::vector<RowId> found;
  (void)unpacker.get_ids_for_value_range(code_range, row_range, data, found);
  positions.insert(positions.end(), found.begin(), found.end());
}

}  // namespace morvane::column_values
