/*
 * Builds the stacked order's running totals; sources of 3 and 5 rows give {0, 3, 8}.
 */
#include "morvane/column_index/merge_row_order.h"

#include "morvane/common/check.h"

namespace morvane::column_index {

StackMergeOrder StackMergeOrder::stack(std::span<const RowId> num_rows_per_source) {
  StackMergeOrder order;
  uint64_t total = 0;
  for (const RowId num_rows : num_rows_per_source) {
    total += num_rows;
    // The sum is kept in 64 bits so this check sees an overflow before the narrowing cast.
    MORVANE_CHECK(total <= UINT32_MAX, "assertion failed: merged row count fits in u32");
    order.cumulated_row_ids_.push_back(static_cast<RowId>(total));
  }
  return order;
}

}  // namespace morvane::column_index
