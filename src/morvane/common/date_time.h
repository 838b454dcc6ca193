// DateTime: an instant as a signed 64-bit count of nanoseconds since
// 1970-01-01T00:00:00 UTC. Plain value type, ordered by the instant.
#pragma once

#include <compare>
#include <cstdint>
#include <string>

#include "morvane/common/date_time_precision.h"

namespace morvane {

class DateTime {
 public:
  static constexpr DateTime min() { return DateTime(INT64_MIN); }
  static constexpr DateTime max() { return DateTime(INT64_MAX); }

  // The Unix epoch.
  constexpr DateTime() = default;

  static constexpr DateTime from_timestamp_nanos(int64_t nanos) { return DateTime(nanos); }
  // Coarser units are multiplied up, saturating at min() and max().
  static DateTime from_timestamp_micros(int64_t micros);
  static DateTime from_timestamp_millis(int64_t millis);
  static DateTime from_timestamp_secs(int64_t secs);

  // Conversions to coarser units round towards zero.
  constexpr int64_t into_timestamp_nanos() const { return nanos_; }
  constexpr int64_t into_timestamp_micros() const { return nanos_ / 1'000; }
  constexpr int64_t into_timestamp_millis() const { return nanos_ / 1'000'000; }
  constexpr int64_t into_timestamp_secs() const { return nanos_ / 1'000'000'000; }

  // Drops what lies below `precision`, rounding towards zero (-1.9 s becomes
  // -1 s at second precision).
  DateTime truncate(DateTimePrecision precision) const;

  // The UTC calendar rendering "YYYY-MM-DDTHH:MM:SS[.fraction]Z": seconds are
  // the floor of nanos / 10^9, the fraction (trailing zeros dropped, omitted
  // when zero) the nanoseconds above them. Diagnostic only.
  std::string debug_string() const;

  friend constexpr auto operator<=>(const DateTime&, const DateTime&) = default;

 private:
  constexpr explicit DateTime(int64_t nanos) : nanos_(nanos) {}

  int64_t nanos_ = 0;
};

}  // namespace morvane
