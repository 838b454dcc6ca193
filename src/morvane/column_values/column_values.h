// ColumnValues: random-access, read-only view over a dense list of column
// values (value k belongs to the k-th stored entry of a column).
//
// Every encoded value list (the u64 codecs, the u128 compact space, mapped
// typed views, in-memory vectors) is read through this one interface, so range
// queries and column indexes need not know how the values are stored.
// Implementations are immutable after opening and may be shared between
// threads (they are handed out as shared_ptr<const ColumnValues<T>>).
//
// Bulk readers use the batch forms (get_vals, get_range, the range filter):
// one virtual call per batch. Lists whose value at a position is a cheap
// inline function derive from BatchColumnValues, which gives every batch
// form a loop without a virtual call per value.
#pragma once

#include <algorithm>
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

// The batch forms of a list whose value at a position is a cheap inline
// function (the curiously recurring template pattern). Derived provides
//   Reader reader() const
// where Reader is a small value type (copies of the list's fields: widths,
// pointers, statistics) with `T value_at(RowId idx) const`. Every batch loop
// works on a local copy of the reader, so its fields stay in registers
// rather than being reloaded after each store to the output. Derived may
// also define
//   void decode_range(uint64_t start, std::span<T> output) const
// when it reads consecutive values faster than one at a time (this default
// loops over value_at), and may override get_row_ids_for_value_range with a
// filter on its stored form.
template <class T, class Derived>
class BatchColumnValues : public ColumnValues<T> {
 public:
  T get_val(RowId idx) const final { return derived().reader().value_at(idx); }

  void get_vals(std::span<const RowId> indexes, std::span<T> output) const override {
    gather(indexes, output);
  }

  void get_vals_opt(std::span<const RowId> indexes,
                    std::span<std::optional<T>> output) const override {
    gather(indexes, output);
  }

  void get_range(uint64_t start, std::span<T> output) const override {
    derived().decode_range(start, output);
  }

  // Decodes the rows a chunk at a time and keeps those in range without a
  // branch per row.
  void get_row_ids_for_value_range(ValueRange<T> value_range, RowIdRange row_range,
                                   std::vector<RowId>& positions) const override {
    const RowId num_vals = this->num_vals();
    const RowId end = row_range.end < num_vals ? row_range.end : num_vals;
    if (value_range.end < value_range.start) return;
    constexpr RowId CHUNK = 128;
    std::array<T, CHUNK> values;
    std::array<RowId, CHUNK> found;
    const T low = value_range.start;
    const T high = value_range.end;
    for (RowId first = row_range.start; first < end;) {
      const RowId len = std::min(CHUNK, end - first);
      derived().decode_range(first, std::span<T>(values.data(), len));
      size_t num_found = 0;
      for (RowId i = 0; i < len; ++i) {
        found[num_found] = first + i;
        num_found += static_cast<size_t>((low <= values[i]) & (values[i] <= high));
      }
      positions.insert(positions.end(), found.begin(), found.begin() + num_found);
      first += len;
    }
  }

  void decode_range(uint64_t start, std::span<T> output) const {
    const auto reader = derived().reader();
    T* out = output.data();
    const size_t len = output.size();
    for (size_t i = 0; i < len; ++i) out[i] = reader.value_at(static_cast<RowId>(start + i));
  }

 private:
  const Derived& derived() const { return static_cast<const Derived&>(*this); }

  template <class Slot>
  void gather(std::span<const RowId> indexes, std::span<Slot> output) const {
    MORVANE_CHECK(indexes.size() == output.size(),
                  "assertion failed: indexes.len() == output.len()");
    const auto reader = derived().reader();
    const RowId* idx = indexes.data();
    Slot* out = output.data();
    const size_t len = indexes.size();
    for (size_t i = 0; i < len; ++i) out[i] = reader.value_at(idx[i]);
  }
};

}  // namespace morvane::column_values
