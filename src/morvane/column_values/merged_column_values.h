// MergedColumnValues: the values of one column across the segments of a
// merge, in the merged row order, as a re-iterable source for the value
// serializers.
//
// Stacked order: every source column's values in turn (a segment without the
// column contributes none), read with get_range. Explicit order: for each
// (segment, row) pair, the values of that row, found through
// `value_range_of_row` (the segment's column index: which value positions
// belong to the row; by default row k owns value k, as in a full column).
// The range function is a template parameter, called inline per row; the
// values of a batch are read with one get_vals call per segment present in
// it. Borrows the columns and the row list, which must outlive it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "morvane/column_values/column_values.h"
#include "morvane/column_values/iterable.h"

namespace morvane::column_values {

// A row of a source segment in an explicit merge order.
struct SegmentRow {
  uint32_t segment_ord = 0;
  RowId row_id = 0;
};

// The value positions of a row in a full column: row k owns value k.
struct OneValuePerRow {
  RowIdRange operator()(uint32_t /*segment_ord*/, RowId row_id) const {
    return {row_id, row_id + 1};
  }
};

template <class T>
using ColumnValuesList = std::vector<std::shared_ptr<const ColumnValues<T>>>;

namespace merged_detail {

// Collects the value positions of up to ITERABLE_BATCH_LEN values in merged
// order, then reads them with one get_vals call per segment and hands them to
// the sink in merged order. Single owner; lives for one pass.
template <class T>
class ShuffledBatch {
 public:
  ShuffledBatch(const ColumnValuesList<T>& columns, BatchSink<T> sink)
      : columns_(columns), sink_(sink), slot_of_segment_(columns.size(), NO_SLOT) {}

  bool is_full() const { return len_ == ITERABLE_BATCH_LEN; }

  // Requires: !is_full(); columns[segment_ord] holds position `idx`.
  void push(uint32_t segment_ord, RowId idx) {
    uint32_t& slot = slot_of_segment_[segment_ord];
    if (slot == NO_SLOT) [[unlikely]] {
      slot = num_slots_;
      segment_of_slot_[num_slots_] = segment_ord;
      count_of_slot_[num_slots_] = 0;
      ++num_slots_;
    }
    slot_[len_] = static_cast<uint16_t>(slot);
    idx_[len_] = idx;
    ++count_of_slot_[slot];
    ++len_;
  }

  void flush() {
    if (len_ == 0) return;
    if (num_slots_ == 1) {
      // One segment: read straight into merged order.
      columns_[segment_of_slot_[0]]->get_vals(std::span<const RowId>(idx_.data(), len_),
                                              std::span<T>(values_.data(), len_));
    } else {
      // Group the positions by segment (a counting sort), read each group
      // with one call, then put the values back in merged order.
      std::array<uint32_t, ITERABLE_BATCH_LEN> start_of_slot;
      uint32_t start = 0;
      for (uint32_t slot = 0; slot < num_slots_; ++slot) {
        start_of_slot[slot] = start;
        start += count_of_slot_[slot];
      }
      std::array<uint32_t, ITERABLE_BATCH_LEN> next = start_of_slot;
      for (size_t i = 0; i < len_; ++i) grouped_idx_[next[slot_[i]]++] = idx_[i];
      for (uint32_t slot = 0; slot < num_slots_; ++slot) {
        const size_t offset = start_of_slot[slot];
        const size_t count = count_of_slot_[slot];
        columns_[segment_of_slot_[slot]]->get_vals(
            std::span<const RowId>(grouped_idx_.data() + offset, count),
            std::span<T>(grouped_values_.data() + offset, count));
      }
      next = start_of_slot;
      for (size_t i = 0; i < len_; ++i) values_[i] = grouped_values_[next[slot_[i]]++];
    }
    sink_(std::span<const T>(values_.data(), len_));
    for (uint32_t slot = 0; slot < num_slots_; ++slot) {
      slot_of_segment_[segment_of_slot_[slot]] = NO_SLOT;
    }
    len_ = 0;
    num_slots_ = 0;
  }

 private:
  static constexpr uint32_t NO_SLOT = UINT32_MAX;

  const ColumnValuesList<T>& columns_;
  BatchSink<T> sink_;
  // Per segment, its slot in the current batch (NO_SLOT when absent).
  std::vector<uint32_t> slot_of_segment_;
  std::array<uint32_t, ITERABLE_BATCH_LEN> segment_of_slot_;
  std::array<uint32_t, ITERABLE_BATCH_LEN> count_of_slot_;
  uint32_t num_slots_ = 0;
  // Per value of the batch, in merged order: its segment's slot and position.
  std::array<uint16_t, ITERABLE_BATCH_LEN> slot_;
  std::array<RowId, ITERABLE_BATCH_LEN> idx_;
  std::array<RowId, ITERABLE_BATCH_LEN> grouped_idx_;
  std::array<T, ITERABLE_BATCH_LEN> grouped_values_;
  std::array<T, ITERABLE_BATCH_LEN> values_;
  size_t len_ = 0;
};

}  // namespace merged_detail

template <class T, class ValueRangeOfRow = OneValuePerRow>
class MergedColumnValues final : public Iterable<T> {
 public:
  // Stacked order over `columns` (null entries: segments without the column).
  static MergedColumnValues stacked(const ColumnValuesList<T>& columns) {
    return MergedColumnValues(columns, nullptr, ValueRangeOfRow());
  }

  // Explicit order. `value_range_of_row(segment_ord, row_id)` gives the value
  // positions [start, end) of a row of a segment. Requires: every segment_ord
  // indexes `columns`; the ranges lie within the segment's column.
  template <class RangeOfRow = OneValuePerRow>
  static MergedColumnValues<T, RangeOfRow> shuffled(const ColumnValuesList<T>& columns,
                                                    const std::vector<SegmentRow>& rows,
                                                    RangeOfRow value_range_of_row = {}) {
    return MergedColumnValues<T, RangeOfRow>(columns, &rows, std::move(value_range_of_row));
  }

  void for_each_batch(BatchSink<T> sink) const override {
    if (rows_ == nullptr) {
      for (const auto& column : columns_) {
        if (column == nullptr) continue;
        for_each_batch_of_range(*column, 0, column->num_vals(), sink);
      }
      return;
    }
    // Large batch state: on the heap, once per pass.
    auto batch = std::make_unique<merged_detail::ShuffledBatch<T>>(columns_, sink);
    for (const SegmentRow& row : *rows_) {
      if (columns_[row.segment_ord] == nullptr) continue;
      const RowIdRange range = value_range_of_row_(row.segment_ord, row.row_id);
      for (RowId i = range.start; i < range.end; ++i) {
        batch->push(row.segment_ord, i);
        if (batch->is_full()) [[unlikely]]
          batch->flush();
      }
    }
    batch->flush();
  }

 private:
  template <class, class>
  friend class MergedColumnValues;

  MergedColumnValues(const ColumnValuesList<T>& columns, const std::vector<SegmentRow>* rows,
                     ValueRangeOfRow value_range_of_row)
      : columns_(columns), rows_(rows), value_range_of_row_(std::move(value_range_of_row)) {}

  const ColumnValuesList<T>& columns_;
  const std::vector<SegmentRow>* rows_;
  ValueRangeOfRow value_range_of_row_;
};

}  // namespace morvane::column_values
