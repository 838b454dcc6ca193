// ColumnValues: random-access, read-only view over a dense list of column
// values (value k belongs to the k-th stored entry of a column).
//
// Every encoded value list (the u64 codecs, the u128 compact space, mapped
// typed views, in-memory vectors) is read through this one interface, so range
// queries and column indexes need not know how the values are stored.
// Implementations are immutable after opening and may be shared between
// threads (they are handed out as shared_ptr<const ColumnValues<T>>).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <vector>

#include "morvane/common/check.h"
#include "morvane/common/row_id.h"
#include "morvane/common/value_range.h"

namespace morvane::column_values {

template <class T>
class ColumnValues;

// Forward iterator over a ColumnValues, reading get_val per step.
template <class T>
class ColumnValuesIterator {
 public:
  using value_type = T;
  using difference_type = std::ptrdiff_t;

  ColumnValuesIterator() = default;
  ColumnValuesIterator(const ColumnValues<T>* column, RowId pos) : column_(column), pos_(pos) {}

  T operator*() const { return column_->get_val(pos_); }
  ColumnValuesIterator& operator++() {
    ++pos_;
    return *this;
  }
  ColumnValuesIterator operator++(int) {
    ColumnValuesIterator before = *this;
    ++pos_;
    return before;
  }
  friend bool operator==(const ColumnValuesIterator& a, const ColumnValuesIterator& b) {
    return a.pos_ == b.pos_;
  }

 private:
  const ColumnValues<T>* column_ = nullptr;
  RowId pos_ = 0;
};

// The values of a list in position order; the list must outlive it.
template <class T>
class ColumnValuesIter {
 public:
  explicit ColumnValuesIter(const ColumnValues<T>* column) : column_(column) {}
  ColumnValuesIterator<T> begin() const { return {column_, 0}; }
  ColumnValuesIterator<T> end() const { return {column_, column_->num_vals()}; }

 private:
  const ColumnValues<T>* column_;
};

template <class T>
class ColumnValues {
 public:
  virtual ~ColumnValues() = default;

  // The value at `idx`. Requires: idx < num_vals().
  virtual T get_val(RowId idx) const = 0;

  // output[i] = get_val(indexes[i]). Requires: equal lengths, else stops with
  // "assertion failed: indexes.len() == output.len()"; every index < num_vals().
  virtual void get_vals(std::span<const RowId> indexes, std::span<T> output) const {
    fill_vals(indexes, output);
  }

  // As get_vals, each value written into an optional slot.
  virtual void get_vals_opt(std::span<const RowId> indexes,
                            std::span<std::optional<T>> output) const {
    fill_vals(indexes, output);
  }

  // output[i] = get_val(start + i). Requires: start + output.size() <= num_vals().
  virtual void get_range(uint64_t start, std::span<T> output) const {
    for (size_t i = 0; i < output.size(); ++i) output[i] = get_val(static_cast<RowId>(start + i));
  }

  // Appends to `positions`, in increasing order, every position of
  // `row_range` (clipped to num_vals()) whose value lies in the inclusive
  // `value_range`. Nothing when value_range.end < value_range.start.
  virtual void get_row_ids_for_value_range(ValueRange<T> value_range, RowIdRange row_range,
                                           std::vector<RowId>& positions) const {
    const RowId end = row_range.end < num_vals() ? row_range.end : num_vals();
    if (value_range.end < value_range.start) return;
    for (RowId idx = row_range.start; idx < end; ++idx) {
      const T value = get_val(idx);
      if (value_range.start <= value && value <= value_range.end) positions.push_back(idx);
    }
  }

  // Bounds of all values: every value lies within them (a codec may store a
  // bound that is not reached exactly).
  virtual T min_value() const = 0;
  virtual T max_value() const = 0;

  virtual RowId num_vals() const = 0;

  // The values in position order.
  ColumnValuesIter<T> iter() const { return ColumnValuesIter<T>(this); }

 protected:
  // Four independent reads per step so their memory accesses overlap.
  template <class Slot>
  void fill_vals(std::span<const RowId> indexes, std::span<Slot> output) const {
    MORVANE_CHECK(indexes.size() == output.size(),
                  "assertion failed: indexes.len() == output.len()");
    const size_t n = indexes.size();
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
      output[i] = get_val(indexes[i]);
      output[i + 1] = get_val(indexes[i + 1]);
      output[i + 2] = get_val(indexes[i + 2]);
      output[i + 3] = get_val(indexes[i + 3]);
    }
    for (; i < n; ++i) output[i] = get_val(indexes[i]);
  }
};

}  // namespace morvane::column_values
