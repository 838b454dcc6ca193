// RFC 3339 date-time parsing for turning JSON strings into dates.
//
// Accepted form: four-digit year '-' two-digit month '-' two-digit day, any
// one separator character (usually 'T'), two-digit hours ':' minutes ':'
// seconds, optionally '.' and one or more digits of fraction (the first nine
// count, the rest must still be digits), then 'Z' or 'z' or a sign with
// two-digit hours ':' two-digit minutes; nothing may follow. Fields must form
// a real instant: month 1-12, a day that exists in that month of the
// proleptic Gregorian calendar, hours 0-23, minutes 0-59, seconds 0-59,
// offset hours 0-23 and minutes 0-59. Second 60 is accepted only where a leap
// second can occur, as the last second of a month in UTC (23:59:60Z on the
// month's last day, or the same instant in another offset); it is held as
// 23:59:59.999999999, the last instant before the next day, like the usual
// stand-in. The instant must fit the signed 64-bit nanosecond range of
// DateTime (about 1677-09-21 to 2262-04-11). Stateless.
#pragma once

#include <optional>
#include <string_view>

#include "morvane/common/date_time.h"

namespace morvane {

// The cheap test that runs first: at least four bytes, of which the first,
// third and fourth are ASCII digits. Anything failing it is not a date.
bool can_be_rfc3339_date_time(std::string_view text);

// The UTC instant of `text`, or nullopt when it is not a date-time of the
// form above.
std::optional<DateTime> parse_rfc3339(std::string_view text);

}  // namespace morvane
