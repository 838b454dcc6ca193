// MergedColumnValues: the values of one column across the segments of a
// merge, in the merged row order, as a re-iterable source for the value
// serializers.
//
// Stacked order: every source column's values in turn (a segment without the
// column contributes none). Explicit order: for each (segment, row) pair, the
// values of that row, found through `value_range_of_row` (the segment's
// column index: which value positions belong to the row; by default row k owns
// value k, as in a full column). Borrows the columns and the row list, which
// must outlive it.
#pragma once

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "morvane/column_values/column_values.h"
#include "morvane/column_values/iterable.h"

namespace morvane::column_values {

// A row of a source segment in an explicit merge order.
struct SegmentRow {
  uint32_t segment_ord = 0;
  RowId row_id = 0;
};

template <class T>
class MergedColumnValues final : public Iterable<T> {
 public:
  // The value positions [start, end) of a row of a segment.
  using ValueRangeOfRow = std::function<RowIdRange(uint32_t segment_ord, RowId row_id)>;

  // Stacked order over `columns` (null entries: segments without the column).
  static MergedColumnValues stacked(const std::vector<std::shared_ptr<const ColumnValues<T>>>& columns) {
    return MergedColumnValues(columns, nullptr, {});
  }

  // Explicit order. Requires: every segment_ord indexes `columns`; the ranges
  // given by `value_range_of_row` lie within the segment's column.
  static MergedColumnValues shuffled(
      const std::vector<std::shared_ptr<const ColumnValues<T>>>& columns,
      const std::vector<SegmentRow>& rows, ValueRangeOfRow value_range_of_row = {}) {
    return MergedColumnValues(columns, &rows, std::move(value_range_of_row));
  }

  void for_each(const std::function<void(T)>& sink) const override {
    if (rows_ == nullptr) {
      for (const auto& column : columns_) {
        if (column == nullptr) continue;
        const RowId n = column->num_vals();
        for (RowId i = 0; i < n; ++i) sink(column->get_val(i));
      }
      return;
    }
    for (const SegmentRow& row : *rows_) {
      const auto& column = columns_[row.segment_ord];
      if (column == nullptr) continue;
      const RowIdRange range = value_range_of_row_
                                   ? value_range_of_row_(row.segment_ord, row.row_id)
                                   : RowIdRange{row.row_id, row.row_id + 1};
      for (RowId i = range.start; i < range.end; ++i) sink(column->get_val(i));
    }
  }

 private:
  MergedColumnValues(const std::vector<std::shared_ptr<const ColumnValues<T>>>& columns,
                     const std::vector<SegmentRow>* rows, ValueRangeOfRow value_range_of_row)
      : columns_(columns), rows_(rows), value_range_of_row_(std::move(value_range_of_row)) {}

  const std::vector<std::shared_ptr<const ColumnValues<T>>>& columns_;
  const std::vector<SegmentRow>* rows_;
  ValueRangeOfRow value_range_of_row_;
};

}  // namespace morvane::column_values
