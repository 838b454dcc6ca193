/*
 * Implements DateTime's unit conversions and calendar rendering on its signed nanosecond count.
 * Coarser units are scaled up with an overflow check that saturates. Truncation uses C++'s
 * truncating division. debug_string splits the count into floored seconds and a non-negative
 * nanosecond remainder, then into days and seconds of the day, and turns the day count into a
 * Gregorian date.
 */
#include "morvane/common/date_time.h"

#include <cstdio>

namespace morvane {

namespace {

// An overflowing product saturates at min() for negative counts and at max() otherwise; for
// example INT64_MAX / 10 seconds gives max().
DateTime scaled(int64_t count, int64_t nanos_per_unit) {
  int64_t nanos;
  if (__builtin_mul_overflow(count, nanos_per_unit, &nanos)) {
    return count < 0 ? DateTime::min() : DateTime::max();
  }
  return DateTime::from_timestamp_nanos(nanos);
}

// Rounds towards negative infinity: floor_div(-1, 10^9) is -1 where plain division gives 0.
// Requires b != 0.
int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Proleptic Gregorian date of a day count since 1970-01-01 (Howard Hinnant's
// civil_from_days).
void civil_from_days(int64_t days, int64_t& year, unsigned& month, unsigned& day) {
  days += 719468;
  // An era is a 400-year block of 146097 days; doe is the day within the era and yoe the year
  // within it, with years counted from March so the leap day comes last.
  const int64_t era = floor_div(days, 146097);
  const unsigned doe = static_cast<unsigned>(days - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = doy - (153 * mp + 2) / 5 + 1;
  // The computed months run from March = 0 to February = 11; this maps them back to 1 to 12, and
  // January and February then count towards the next year.
  month = mp < 10 ? mp + 3 : mp - 9;
  year = static_cast<int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0);
}

}  // namespace

DateTime DateTime::from_timestamp_micros(int64_t micros) { return scaled(micros, 1'000); }
DateTime DateTime::from_timestamp_millis(int64_t millis) { return scaled(millis, 1'000'000); }
DateTime DateTime::from_timestamp_secs(int64_t secs) { return scaled(secs, 1'000'000'000); }

DateTime DateTime::truncate(DateTimePrecision precision) const {
  int64_t unit = 1;
  switch (precision) {
    case DateTimePrecision::Seconds: unit = 1'000'000'000; break;
    case DateTimePrecision::Milliseconds: unit = 1'000'000; break;
    case DateTimePrecision::Microseconds: unit = 1'000; break;
    case DateTimePrecision::Nanoseconds: unit = 1; break;
  }
  // C++ integer division rounds towards zero, which is the truncation wanted.
  return DateTime(nanos_ / unit * unit);
}

std::string DateTime::debug_string() const {
  // For -1 ns, secs is -1 and subsec is 999999999, which renders as
  // 1969-12-31T23:59:59.999999999Z.
  const int64_t secs = floor_div(nanos_, 1'000'000'000);
  // secs * 10^9 can overflow near min(); the remainder cannot.
  int64_t subsec = nanos_ % 1'000'000'000;
  if (subsec < 0) subsec += 1'000'000'000;
  // The days are floored too, so secs_of_day stays between 0 and 86399 for instants before the
  // epoch.
  const int64_t days = floor_div(secs, 86'400);
  const int64_t secs_of_day = secs - days * 86'400;
  int64_t year;
  unsigned month, day;
  civil_from_days(days, year, month, day);

  char buffer[64];
  int n = std::snprintf(buffer, sizeof(buffer), "%04lld-%02u-%02uT%02lld:%02lld:%02lld",
                        static_cast<long long>(year), month, day,
                        static_cast<long long>(secs_of_day / 3600),
                        static_cast<long long>(secs_of_day / 60 % 60),
                        static_cast<long long>(secs_of_day % 60));
  std::string out(buffer, static_cast<size_t>(n));
  if (subsec != 0) {
    char fraction[16];
    std::snprintf(fraction, sizeof(fraction), "%09lld", static_cast<long long>(subsec));
    // Trailing zeros are cut, so 500000000 leaves "5" and renders as ".5". The loop ends because
    // subsec is non-zero, so at least one digit is not '0'.
    std::string digits(fraction);
    while (digits.back() == '0') digits.pop_back();
    out += "." + digits;
  }
  out += "Z";
  return out;
}

}  // namespace morvane
