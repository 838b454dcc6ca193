// The row order of a merged segment: which source row becomes each new row.
//
// Stacked: the rows of source 0, then those of source 1, and so on.
// Shuffled: an explicit (source ordinal, source row) for every new row, used
// when documents are dropped or reordered.
// Value types; immutable once built.
#pragma once

#include <cstdint>
#include <span>
#include <variant>
#include <vector>

#include "morvane/column_index/block_layout.h"

namespace morvane::column_index {

// A row of one source: (source ordinal, row id).
struct RowAddr {
  uint32_t segment_ord = 0;
  RowId row_id = 0;

  friend bool operator==(const RowAddr&, const RowAddr&) = default;
};

class StackMergeOrder {
 public:
  // Requires: the total fits in 32 bits.
  static StackMergeOrder stack(std::span<const RowId> num_rows_per_source);

  size_t num_sources() const { return cumulated_row_ids_.size() - 1; }
  // First new row of source `source`.
  RowId offset(size_t source) const { return cumulated_row_ids_[source]; }
  RowId num_rows_of(size_t source) const {
    return cumulated_row_ids_[source + 1] - cumulated_row_ids_[source];
  }
  RowId num_rows() const { return cumulated_row_ids_.back(); }

 private:
  // 0, then the running total of rows: one entry per source plus one.
  std::vector<RowId> cumulated_row_ids_{0};
};

struct ShuffleMergeOrder {
  // Entry k: the source row that becomes new row k.
  std::vector<RowAddr> new_row_id_to_old_row_id;

  RowId num_rows() const { return static_cast<RowId>(new_row_id_to_old_row_id.size()); }
};

class MergeRowOrder {
 public:
  MergeRowOrder(StackMergeOrder order) : order_(std::move(order)) {}      // NOLINT
  MergeRowOrder(ShuffleMergeOrder order) : order_(std::move(order)) {}    // NOLINT

  bool is_stack() const { return std::holds_alternative<StackMergeOrder>(order_); }
  const StackMergeOrder& stack() const { return std::get<StackMergeOrder>(order_); }
  const ShuffleMergeOrder& shuffle() const { return std::get<ShuffleMergeOrder>(order_); }
  RowId num_rows() const { return is_stack() ? stack().num_rows() : shuffle().num_rows(); }

 private:
  std::variant<StackMergeOrder, ShuffleMergeOrder> order_;
};

}  // namespace morvane::column_index
