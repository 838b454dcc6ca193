/*
 * Computes, writes and reads the statistics header of a u64 value list. StatsCollector tracks min,
 * max, row count and the gcd of each value's distance from the first value, which equals the gcd
 * of all pairwise differences; stats() packs these into a ColumnStats.
 */
#include "morvane/column_values/column_stats.h"

#include <numeric>

#include "morvane/common/vint.h"

namespace morvane::column_values {

// amplitude() is recomputed here, so the length matches what serialize writes.
size_t ColumnStats::num_bytes() const {
  return VInt::len_of(min_value) + VInt::len_of(gcd) + VInt::len_of(amplitude()) +
         VInt::len_of(num_rows);
}

IoResult ColumnStats::serialize(Write& output) const {
  MORVANE_TRY(VInt{min_value}.serialize(output));
  MORVANE_TRY(VInt{gcd}.serialize(output));
  MORVANE_TRY(VInt{amplitude()}.serialize(output));
  return VInt{num_rows}.serialize(output);
}

Result<ColumnStats, IoError> ColumnStats::deserialize(ByteReader& reader) {
  MORVANE_ASSIGN_OR_RETURN(const uint64_t min_value, VInt::deserialize_u64(reader));
  MORVANE_ASSIGN_OR_RETURN(const uint64_t gcd, VInt::deserialize_u64(reader));
  MORVANE_ASSIGN_OR_RETURN(const uint64_t amplitude, VInt::deserialize_u64(reader));
  MORVANE_ASSIGN_OR_RETURN(const uint64_t num_rows, VInt::deserialize_u64(reader));
  // A gcd of 0 would make amplitude() divide by zero.
  if (gcd == 0) return Err(IoError::invalid_data("GCD of 0 is forbidden"));
  uint64_t span = 0;
  uint64_t max_value = 0;
  // Rebuilding max_value from the stored amplitude must not wrap, and the row count must fit 32
  // bits.
  if (__builtin_mul_overflow(gcd, amplitude, &span) ||
      __builtin_add_overflow(min_value, span, &max_value) || num_rows > UINT32_MAX) {
    return Err(IoError::invalid_data("Invalid data"));
  }
  return ColumnStats{gcd, min_value, max_value, static_cast<RowId>(num_rows)};
}

void StatsCollector::collect(uint64_t value) {
  if (value < min_value_) min_value_ = value;
  if (value > max_value_) max_value_ = value;
  ++num_rows_;
  if (!first_value_) {
    first_value_ = value;
    return;
  }
  // Example: values 10, 16, 22 give deltas 6 and 12, so gcd 6 and amplitude (22 - 10) / 6 = 2.
  const uint64_t delta = value >= *first_value_ ? value - *first_value_ : *first_value_ - value;
  update_gcd(delta);
}

void StatsCollector::collect_batch(std::span<const uint64_t> values) {
  for (const uint64_t value : values) collect(value);
}

void StatsCollector::update_gcd(uint64_t delta) {
  if (delta == 0) return;
  if (!gcd_) {
    gcd_.emplace(delta);
    return;
  }
  // A gcd of 1 cannot shrink, and a divisible delta changes nothing, so std::gcd runs only when
  // the divisor really drops.
  if (gcd_->divisor() == 1 || gcd_->divides(delta)) return;
  gcd_.emplace(std::gcd(gcd_->divisor(), delta));
}

ColumnStats StatsCollector::stats() const {
  ColumnStats stats;
  // Empty or all-equal lists have no nonzero delta, so gcd 1; an empty list reports min and max 0,
  // not the UINT64_MAX start.
  stats.gcd = gcd_ ? gcd_->divisor() : 1;
  stats.min_value = num_rows_ == 0 ? 0 : min_value_;
  stats.max_value = num_rows_ == 0 ? 0 : max_value_;
  stats.num_rows = static_cast<RowId>(num_rows_);
  return stats;
}

}  // namespace morvane::column_values
