// VecColumn: a ColumnValues over an in-memory vector, with the minimum and
// maximum of its values. Used in tests.
#pragma once

#include <algorithm>
#include <vector>

#include "morvane/column_values/column_values.h"

namespace morvane::column_values {

template <class T>
class VecColumn final : public BatchColumnValues<T, VecColumn<T>> {
 public:
  // Requires: values.size() <= 2^32 - 1.
  explicit VecColumn(std::vector<T> values) : values_(std::move(values)) {
    if (!values_.empty()) {
      const auto [lo, hi] = std::minmax_element(values_.begin(), values_.end());
      min_value_ = *lo;
      max_value_ = *hi;
    }
  }

  struct Reader {
    const T* values;
    T value_at(RowId idx) const { return values[idx]; }
  };
  Reader reader() const { return {values_.data()}; }
  T min_value() const override { return min_value_; }
  T max_value() const override { return max_value_; }
  RowId num_vals() const override { return static_cast<RowId>(values_.size()); }

  const std::vector<T>& values() const { return values_; }

 private:
  std::vector<T> values_;
  T min_value_{};
  T max_value_{};
};

}  // namespace morvane::column_values
