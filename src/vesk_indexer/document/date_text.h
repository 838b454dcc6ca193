// The two text forms of dates in client documents: the date-time form a
// client writes (parse_date_text) and the form stored dates are shown in
// (format_date_text). Stateless.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "morvane/common/date_time.h"

namespace vesk {

// The UTC instant of `text`, or nullopt when `text` is not exactly:
//   YYYY-MM-DD (a day of the proleptic Gregorian calendar), one separator
//   'T', 't' or ' ', HH:MM:SS (hours 0-23, minutes 0-59, seconds 0-60; 60
//   counts as 59 plus one more second), optionally '.' and one or more
//   digits of fraction (nanoseconds: digits past the ninth are ignored),
//   then 'Z', 'z' or a sign with HH:MM (under 24 hours), and nothing after.
// Instants outside the signed 64-bit nanosecond range of DateTime (about
// 1677 to 2262) are refused as well.
std::optional<morvane::DateTime> parse_date_text(std::string_view text);

// "2024-01-15 9:05:00.5 +00:00:00": the UTC date, the hour without a
// leading zero, two-digit minutes and seconds, the fraction of a second with
// trailing zeros removed but at least one digit, and the zero offset.
std::string format_date_text(morvane::DateTime date);

}  // namespace vesk
