// Iterable: a re-iterable source of values, read once to estimate the size
// of each codec and once more to write the chosen one.
//
// A source hands its values out in batches, one virtual call per batch;
// for_each(sink) runs a per-value sink as a template parameter inlined into
// the loop over each batch, so no call is made per value. Implementations
// must yield the same values in the same order on every pass. Sources that
// produce values one at a time collect them in a BatchBuffer.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>

#include "morvane/column_values/column_values.h"
#include "morvane/common/check.h"
#include "morvane/common/function_ref.h"

namespace morvane::column_values {

// The batch length of the sources below (a batch of u64 takes 2 KiB).
inline constexpr size_t ITERABLE_BATCH_LEN = 256;

template <class T>
using BatchSink = FunctionRef<void(std::span<const T>)>;

template <class T>
class Iterable {
 public:
  virtual ~Iterable() = default;

  // Calls `sink` with consecutive non-empty batches that together hold every
  // value, in order. A batch is valid only during its call.
  virtual void for_each_batch(BatchSink<T> sink) const = 0;

  // Calls `sink(value)` with every value, in order.
  template <class Sink>
  void for_each(Sink&& sink) const {
    for_each_batch([&](std::span<const T> batch) {
      for (const T& value : batch) sink(value);
    });
  }
};

// Gathers values pushed one at a time and hands them to `sink` in batches of
// ITERABLE_BATCH_LEN. finish() hands over the rest; it must be called before
// the buffer goes away. Single owner.
template <class T>
class BatchBuffer {
 public:
  explicit BatchBuffer(BatchSink<T> sink) : sink_(sink) {}
  BatchBuffer(const BatchBuffer&) = delete;
  BatchBuffer& operator=(const BatchBuffer&) = delete;
  ~BatchBuffer() { MORVANE_DCHECK(len_ == 0, "assertion failed: BatchBuffer finished"); }

  void push(T value) {
    values_[len_++] = value;
    if (len_ == ITERABLE_BATCH_LEN) [[unlikely]]
      finish();
  }

  void finish() {
    if (len_ == 0) return;
    sink_(std::span<const T>(values_.data(), len_));
    len_ = 0;
  }

 private:
  BatchSink<T> sink_;
  std::array<T, ITERABLE_BATCH_LEN> values_;
  size_t len_ = 0;
};

// The values of a caller-owned span, which must outlive it.
template <class T>
class SpanIterable final : public Iterable<T> {
 public:
  explicit SpanIterable(std::span<const T> values) : values_(values) {}
  void for_each_batch(BatchSink<T> sink) const override {
    // Batches small enough for every consumer of a batch to find it in cache.
    for (size_t start = 0; start < values_.size(); start += ITERABLE_BATCH_LEN) {
      sink(values_.subspan(start, std::min(ITERABLE_BATCH_LEN, values_.size() - start)));
    }
  }

 private:
  std::span<const T> values_;
};

// Hands the values of `column` in [start, end) to `sink` in batches read with
// get_range. Requires: end <= column.num_vals().
template <class T>
void for_each_batch_of_range(const ColumnValues<T>& column, RowId start, RowId end,
                             BatchSink<T> sink) {
  std::array<T, ITERABLE_BATCH_LEN> batch;
  while (start < end) {
    const size_t len = std::min<size_t>(ITERABLE_BATCH_LEN, end - start);
    column.get_range(start, std::span<T>(batch.data(), len));
    sink(std::span<const T>(batch.data(), len));
    start += static_cast<RowId>(len);
  }
}

// The values of a ColumnValues in position order; the column must outlive it.
template <class T>
class ColumnValuesIterable final : public Iterable<T> {
 public:
  explicit ColumnValuesIterable(const ColumnValues<T>& column) : column_(column) {}
  void for_each_batch(BatchSink<T> sink) const override {
    for_each_batch_of_range(column_, 0, column_.num_vals(), sink);
  }

 private:
  const ColumnValues<T>& column_;
};

}  // namespace morvane::column_values
