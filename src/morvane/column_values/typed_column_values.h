// Writing and opening value lists of any u64-mappable type (i64, u64, f64,
// bool, DateTime): the values are mapped to u64 (monotonic_mapping.h) and
// stored as a u64 list (u64_based_column_values.h).
#pragma once

#include <algorithm>
#include <array>
#include <memory>
#include <span>

#include "morvane/column_values/monotonic_mapping.h"
#include "morvane/column_values/u64_based_column_values.h"

namespace morvane::column_values {

// Maps a source of T to the source of its u64 forms, a batch at a time.
template <class T>
class MappedToU64Iterable final : public Iterable<uint64_t> {
 public:
  explicit MappedToU64Iterable(const Iterable<T>& values) : values_(values) {}
  void for_each_batch(BatchSink<uint64_t> sink) const override {
    std::array<uint64_t, ITERABLE_BATCH_LEN> mapped;
    values_.for_each_batch([&](std::span<const T> batch) {
      while (!batch.empty()) {
        const size_t len = std::min(batch.size(), ITERABLE_BATCH_LEN);
        for (size_t i = 0; i < len; ++i) {
          mapped[i] = MonotonicallyMappableToU64<T>::to_u64(batch[i]);
        }
        sink(std::span<const uint64_t>(mapped.data(), len));
        batch = batch.subspan(len);
      }
    });
  }

 private:
  const Iterable<T>& values_;
};

// Writes `values` (read twice) as a u64 list; failures as for
// serialize_u64_based_column_values.
template <class T>
IoResult serialize_column_values(const Iterable<T>& values, std::span<const CodecType> codec_types,
                                 Write& output) {
  if constexpr (std::is_same_v<T, uint64_t>) {
    return serialize_u64_based_column_values(values, codec_types, output);
  } else {
    return serialize_u64_based_column_values(MappedToU64Iterable<T>(values), codec_types, output);
  }
}

// Opens a list written by serialize_column_values<T>; failures as for
// load_u64_based_column_values.
template <class T>
Result<std::shared_ptr<const ColumnValues<T>>, IoError> load_column_values(OwnedBytes bytes) {
  MORVANE_ASSIGN_OR_RETURN(U64ColumnValues inner, load_u64_based_column_values(std::move(bytes)));
  if constexpr (std::is_same_v<T, uint64_t>) {
    return inner;
  } else {
    return std::shared_ptr<const ColumnValues<T>>(
        std::make_shared<MonotonicMappingColumn<T>>(std::move(inner)));
  }
}

}  // namespace morvane::column_values
