// Order-preserving mappings of fixed-width values onto u64 keys.
//
// Written big-endian (terms) these keys compare byte-wise exactly as the
// values compare: i64 flips the sign bit; f64 inverts every bit of negative
// numbers and sets the sign bit of the others, so -inf < -1.0 < -0.0 < +0.0
// < 1.0 < +inf, and NaNs with the sign bit clear sort above +inf (those with
// it set below -inf). Every mapping is a bijection and has an inverse.
// Stateless, callable from any thread.
#pragma once

#include <bit>
#include <cstdint>

#include "morvane/common/date_time.h"

namespace morvane {

inline constexpr uint64_t I64_SIGN_BIT = uint64_t{1} << 63;

constexpr uint64_t i64_to_u64(int64_t value) { return static_cast<uint64_t>(value) ^ I64_SIGN_BIT; }
constexpr int64_t u64_to_i64(uint64_t key) { return static_cast<int64_t>(key ^ I64_SIGN_BIT); }

constexpr uint64_t f64_to_u64(double value) {
  const uint64_t bits = std::bit_cast<uint64_t>(value);
  return (bits & I64_SIGN_BIT) != 0 ? ~bits : bits | I64_SIGN_BIT;
}
constexpr double u64_to_f64(uint64_t key) {
  return std::bit_cast<double>((key & I64_SIGN_BIT) != 0 ? key & ~I64_SIGN_BIT : ~key);
}

constexpr uint64_t bool_to_u64(bool value) { return value ? 1 : 0; }
// Any key other than 0 reads as true.
constexpr bool u64_to_bool(uint64_t key) { return key != 0; }

// Dates in terms hold whole seconds: the timestamp is truncated towards zero
// (-1.9 s becomes -1 s), then mapped as an i64 of nanoseconds.
inline uint64_t date_to_term_u64(DateTime date) {
  return i64_to_u64(date.truncate(DateTimePrecision::Seconds).into_timestamp_nanos());
}
inline DateTime u64_to_date(uint64_t key) {
  return DateTime::from_timestamp_nanos(u64_to_i64(key));
}

}  // namespace morvane
