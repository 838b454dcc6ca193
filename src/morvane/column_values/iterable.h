// Iterable: a re-iterable source of values, read once to estimate the size
// of each codec and once more to write the chosen one.
//
// Implementations must yield the same values in the same order on every pass.
#pragma once

#include <functional>
#include <span>

#include "morvane/column_values/column_values.h"

namespace morvane::column_values {

template <class T>
class Iterable {
 public:
  virtual ~Iterable() = default;
  // Calls `sink` with every value, in order.
  virtual void for_each(const std::function<void(T)>& sink) const = 0;
};

// The values of a caller-owned span, which must outlive it.
template <class T>
class SpanIterable final : public Iterable<T> {
 public:
  explicit SpanIterable(std::span<const T> values) : values_(values) {}
  void for_each(const std::function<void(T)>& sink) const override {
    for (const T& value : values_) sink(value);
  }

 private:
  std::span<const T> values_;
};

// The values of a ColumnValues in position order; the column must outlive it.
template <class T>
class ColumnValuesIterable final : public Iterable<T> {
 public:
  explicit ColumnValuesIterable(const ColumnValues<T>& column) : column_(column) {}
  void for_each(const std::function<void(T)>& sink) const override {
    const RowId n = column_.num_vals();
    for (RowId i = 0; i < n; ++i) sink(column_.get_val(i));
  }

 private:
  const ColumnValues<T>& column_;
};

}  // namespace morvane::column_values
