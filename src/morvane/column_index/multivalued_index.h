// MultivaluedIndex: which values belong to which row in a column where a row
// may have any number of values.
//
// Version 2 keeps the optional index of the rows that have at least one
// value and the start offsets of those rows' values (one entry per such row
// plus the final total). Version 1 (read only) keeps one start offset per row
// plus the final total. Value positions of row k are [start(k), start(k + 1)).
// Immutable and cheap to copy; callable from any thread.
//
// Damaged offsets give wrong ranges at worst: every offset read is within the
// list and every returned range has end >= start.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "morvane/column_index/optional_index.h"
#include "morvane/column_values/column_values.h"

namespace morvane::column_index {

using StartOffsets = std::shared_ptr<const column_values::ColumnValues<uint64_t>>;

class MultivaluedIndex {
 public:
  // Version 2. Requires: start_offsets->num_vals() == rows_with_values.num_non_nulls() + 1.
  static MultivaluedIndex for_v2(OptionalIndex rows_with_values, StartOffsets start_offsets);
  // Version 1. Requires: start_offsets->num_vals() >= 1.
  static MultivaluedIndex for_v1(StartOffsets start_offsets);

  bool is_v1() const { return !rows_with_values_.has_value(); }
  // Version 2 only: the rows with at least one value.
  const OptionalIndex& rows_with_values() const { return *rows_with_values_; }
  const StartOffsets& start_offsets() const { return start_offsets_; }
  // Rows covered: the optional index's rows (v2) or one per start offset but
  // the last (v1).
  RowId num_rows() const;

  bool has_value(RowId row) const;
  // The positions of the row's values; [0, 0) for a row without values.
  RowIdRange value_row_ids(RowId row) const;
  // The positions of all values of the rows in [first_row, end_row).
  RowIdRange docid_range_to_rowids(RowId first_row, RowId end_row) const;
  // Turns ascending value positions (of rows at or after first_row) into the
  // ascending distinct rows that own them, in place.
  void select_batch_in_place(RowId first_row, std::vector<RowId>& positions) const;

  // Calls `sink(row, num_values)` for every row below `row_limit` with at
  // least one value, in increasing row order. The limit also bounds the work
  // when damaged offsets claim far more rows than the segment has.
  template <class Sink>
  void for_each_row_with_values(RowId row_limit, Sink&& sink) const;

 private:
  MultivaluedIndex(std::optional<OptionalIndex> rows_with_values, StartOffsets start_offsets)
      : rows_with_values_(std::move(rows_with_values)), start_offsets_(std::move(start_offsets)) {
    num_ranks_ = start_offsets_->num_vals() - 1;
  }

  // Requires: k <= num_ranks_.
  RowId start(uint32_t k) const { return static_cast<RowId>(start_offsets_->get_val(k)); }
  RowIdRange range_of(uint32_t k) const {
    const RowId begin = start(k);
    const RowId end = start(k + 1);
    return {begin, end < begin ? begin : end};
  }
  // Turns ascending positions into the distinct ascending ranks that own
  // them, starting the walk at rank `first`.
  void positions_to_ranks(uint32_t first, std::vector<RowId>& positions) const;
  // The last rank from `cur` on whose values start at or before `position`
  // (`cur` itself when the next rank starts after it). Requires: cur < num_ranks_.
  uint32_t last_rank_starting_at_or_before(uint32_t cur, RowId position) const;

  std::optional<OptionalIndex> rows_with_values_;
  StartOffsets start_offsets_;
  // Entries of start_offsets_ minus the final total: rows with values (v2),
  // rows (v1).
  uint32_t num_ranks_ = 0;
};

template <class Sink>
void MultivaluedIndex::for_each_row_with_values(RowId row_limit, Sink&& sink) const {
  if (is_v1()) {
    const uint32_t end = std::min(num_ranks_, row_limit);
    for (uint32_t row = 0; row < end; ++row) {
      const RowIdRange range = range_of(row);
      if (range.end > range.start) sink(static_cast<RowId>(row), range.end - range.start);
    }
    return;
  }
  uint32_t rank = 0;
  rows_with_values_->for_each_present_row([&](RowId row) {
    if (rank >= num_ranks_ || row >= row_limit) return;
    const RowIdRange range = range_of(rank++);
    if (range.end > range.start) sink(row, range.end - range.start);
  });
}

}  // namespace morvane::column_index
