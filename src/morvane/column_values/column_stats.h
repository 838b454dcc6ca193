// ColumnStats: the header every u64 codec starts with, and StatsCollector,
// which computes it in one pass over the values.
//
// Byte layout: four VInts, in this order: min_value, gcd,
// (max_value - min_value) / gcd, num_rows. Reading recomputes
// max_value = min_value + gcd * the third number.
#pragma once

#include <cstdint>
#include <optional>

#include "morvane/column_values/column_values.h"
#include "morvane/column_values/fast_divisor.h"
#include "morvane/common/byte_reader.h"
#include "morvane/common/io_error.h"
#include "morvane/common/result.h"
#include "morvane/common/write.h"

namespace morvane::column_values {

struct ColumnStats {
  // Greatest common divisor of the differences between values; never 0.
  uint64_t gcd = 1;
  uint64_t min_value = 0;
  uint64_t max_value = 0;
  RowId num_rows = 0;

  // (max_value - min_value) / gcd.
  uint64_t amplitude() const { return (max_value - min_value) / gcd; }

  // Serialized length: the sum of the four VInt lengths.
  size_t num_bytes() const;

  IoResult serialize(Write& output) const;

  // Reads the four VInts and advances `reader`. Failures: a truncated header
  // ("Reach end of buffer while reading VInt"), a gcd of 0 (InvalidData "GCD of
  // 0 is forbidden"), and, for damaged data, a row count above 2^32 - 1 or a
  // maximum that overflows 64 bits (InvalidData "Invalid data").
  static Result<ColumnStats, IoError> deserialize(ByteReader& reader);

  friend bool operator==(const ColumnStats&, const ColumnStats&) = default;
};

// Feeds on every value in order; stats() gives the statistics so far.
class StatsCollector {
 public:
  void collect(uint64_t value);
  // collect() over every value of the batch, in order.
  void collect_batch(std::span<const uint64_t> values);
  ColumnStats stats() const;

 private:
  void update_gcd(uint64_t delta);

  std::optional<uint64_t> first_value_;
  std::optional<DividerU64> gcd_;
  uint64_t min_value_ = UINT64_MAX;
  uint64_t max_value_ = 0;
  uint64_t num_rows_ = 0;
};

}  // namespace morvane::column_values
