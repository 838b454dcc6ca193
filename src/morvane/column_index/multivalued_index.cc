#include "morvane/column_index/multivalued_index.h"

#include <algorithm>

#include "morvane/common/check.h"

namespace morvane::column_index {

MultivaluedIndex MultivaluedIndex::for_v2(OptionalIndex rows_with_values,
                                          StartOffsets start_offsets) {
  MORVANE_CHECK(start_offsets->num_vals() == uint64_t{rows_with_values.num_non_nulls()} + 1,
                "assertion failed: one start offset per row with values, plus the total");
  return MultivaluedIndex(std::move(rows_with_values), std::move(start_offsets));
}

MultivaluedIndex MultivaluedIndex::for_v1(StartOffsets start_offsets) {
  MORVANE_CHECK(start_offsets->num_vals() >= 1, "assertion failed: start offsets not empty");
  return MultivaluedIndex(std::nullopt, std::move(start_offsets));
}

RowId MultivaluedIndex::num_rows() const {
  return is_v1() ? num_ranks_ : rows_with_values_->num_rows();
}

bool MultivaluedIndex::has_value(RowId row) const {
  const RowIdRange range = value_row_ids(row);
  return range.start < range.end;
}

RowIdRange MultivaluedIndex::value_row_ids(RowId row) const {
  if (is_v1()) {
    if (row >= num_ranks_) return {0, 0};
    return range_of(row);
  }
  const std::optional<RowId> rank = rows_with_values_->rank_if_exists(row);
  if (!rank) return {0, 0};
  return range_of(*rank);
}

RowIdRange MultivaluedIndex::docid_range_to_rowids(RowId first_row, RowId end_row) const {
  uint32_t first_rank;
  uint32_t end_rank;
  if (is_v1()) {
    first_rank = std::min(first_row, num_ranks_);
    end_rank = std::min(end_row, num_ranks_);
  } else {
    // rank() never exceeds the number of rows with values.
    first_rank = rows_with_values_->rank(first_row);
    end_rank = rows_with_values_->rank(end_row);
  }
  const RowId begin = start(first_rank);
  const RowId end = start(end_rank);
  return {begin, end < begin ? begin : end};
}

void MultivaluedIndex::positions_to_ranks(uint32_t first, std::vector<RowId>& positions) const {
  if (positions.empty()) return;
  if (first >= num_ranks_) {
    // No row with values at or after first_row owns any position.
    positions.clear();
    return;
  }
  uint32_t cur = first;
  size_t written = 0;
  for (const RowId position : positions) {
    cur = last_rank_starting_at_or_before(cur, position);
    if (written == 0 || positions[written - 1] != cur) positions[written++] = cur;
  }
  positions.resize(written);
}

uint32_t MultivaluedIndex::last_rank_starting_at_or_before(uint32_t cur, RowId position) const {
  // Positions past the total stay with the last rank instead of running off
  // the offsets.
  const uint32_t last = num_ranks_ - 1;
  if (cur >= last || start(cur + 1) > position) return cur;
  // Gallop forward, then bisect: the next position is usually in the next
  // rank, and a long run of empty rows (version 1) costs a logarithm.
  uint32_t lo = cur + 1;  // start(lo) <= position
  uint64_t hi = uint64_t{last} + 1;  // start(hi) > position, or past the end
  for (uint64_t step = 1;; step *= 2) {
    const uint64_t probe = lo + step;
    if (probe > last) break;
    if (start(static_cast<uint32_t>(probe)) > position) {
      hi = probe;
      break;
    }
    lo = static_cast<uint32_t>(probe);
  }
  while (hi - lo > 1) {
    const uint32_t mid = static_cast<uint32_t>(lo + (hi - lo) / 2);
    if (start(mid) <= position) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return lo;
}

void MultivaluedIndex::select_batch_in_place(RowId first_row,
                                             std::vector<RowId>& positions) const {
  if (positions.empty()) return;
  if (is_v1()) {
    positions_to_ranks(first_row, positions);
    return;
  }
  positions_to_ranks(rows_with_values_->rank(first_row), positions);
  rows_with_values_->select_batch(positions);
}

}  // namespace morvane::column_index
