/*
 * Reads the fixed-width date-time text that clients write into nanoseconds since the Unix epoch,
 * and prints instants in the display form. Parsing checks each field at its fixed position, folds
 * the fraction, second 60 and the zone offset into one signed second count, then multiplies by
 * 10^9 with overflow checks. Formatting splits the nanoseconds into days, second of day and
 * fraction with floor division, and lets std::chrono turn the day count into a civil date.
 */
#include "vesk_indexer/document/date_text.h"

#include <chrono>
#include <cstdint>

#include <fmt/format.h>

namespace vesk {
namespace {

constexpr int64_t NANOS_PER_SECOND = 1'000'000'000;
constexpr int64_t SECONDS_PER_DAY = 86'400;

// Reads `count` ASCII digits at text[pos..]; nullopt if any is not a digit.
std::optional<int> digits(std::string_view text, size_t pos, size_t count) {
  // Bounds are checked before reading, so a short text gives nullopt instead of reading past its
  // end.
  if (pos + count > text.size()) return std::nullopt;
  int value = 0;
  for (size_t i = pos; i < pos + count; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

bool at(std::string_view text, size_t pos, char c) { return pos < text.size() && text[pos] == c; }

}  // namespace

std::optional<morvane::DateTime> parse_date_text(std::string_view text) {
  // 19 is the length of "YYYY-MM-DDTHH:MM:SS", the shortest text that can hold every fixed field;
  // a zone is still required after it.
  if (text.size() < 19) return std::nullopt;
  const auto year = digits(text, 0, 4);
  const auto month = digits(text, 5, 2);
  const auto day = digits(text, 8, 2);
  if (!year || !month || !day || !at(text, 4, '-') || !at(text, 7, '-')) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(*year),
                                         std::chrono::month(static_cast<unsigned>(*month)),
                                         std::chrono::day(static_cast<unsigned>(*day))};
  // ok() refuses month 13, day 0 and 2023-02-29, and accepts 2024-02-29.
  if (!date.ok()) return std::nullopt;
  if (!at(text, 10, 'T') && !at(text, 10, 't') && !at(text, 10, ' ')) return std::nullopt;
  const auto hour = digits(text, 11, 2);
  const auto minute = digits(text, 14, 2);
  const auto second = digits(text, 17, 2);
  if (!hour || !minute || !second || !at(text, 13, ':') || !at(text, 16, ':')) return std::nullopt;
  // Second 60 passes here for any minute of any day, not only at the end of a month.
  if (*hour > 23 || *minute > 59 || *second > 60) return std::nullopt;

  size_t pos = 19;
  int64_t nanos = 0;
  if (at(text, pos, '.')) {
    ++pos;
    const size_t start = pos;
    // Each digit divides scale by ten: ".5" gives 5 * 10^8 and ".123456789" gives exactly
    // 123456789. Once scale reaches 1, further digits are still consumed but add nothing.
    int64_t scale = NANOS_PER_SECOND;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      if (scale > 1) {
        scale /= 10;
        nanos += (text[pos] - '0') * scale;
      }
      ++pos;
    }
    // A dot with no digits after it, as in "00.Z", is refused.
    if (pos == start) return std::nullopt;
  }

  int64_t offset_seconds = 0;
  if (at(text, pos, 'Z') || at(text, pos, 'z')) {
    ++pos;
  } else if (at(text, pos, '+') || at(text, pos, '-')) {
    const int64_t sign = text[pos] == '-' ? -1 : 1;
    const auto offset_hours = digits(text, pos + 1, 2);
    const auto offset_minutes = digits(text, pos + 4, 2);
    // The offset must be sign, two digits, colon, two digits; "+0200" fails the colon check.
    if (!offset_hours || !offset_minutes || !at(text, pos + 3, ':')) return std::nullopt;
    if (*offset_hours > 23 || *offset_minutes > 59) return std::nullopt;
    // Example: "-01:30" gives -5400, and subtracting it below turns 10:30 local into 12:00 UTC.
    offset_seconds = sign * (*offset_hours * 3600 + *offset_minutes * 60);
    pos += 6;
  } else {
    return std::nullopt;
  }
  // Anything after the zone, such as a trailing space, is refused.
  if (pos != text.size()) return std::nullopt;

  // Second 60 is second 59 with one more second of fraction.
  const int64_t whole_second = *second == 60 ? 59 : *second;
  // nanos can now reach 1999999999; the fold below carries the extra whole second.
  if (*second == 60) nanos += NANOS_PER_SECOND;

  // Signed day count from 1970-01-01, negative for earlier dates.
  const int64_t days = std::chrono::sys_days(date).time_since_epoch().count();
  int64_t seconds =
      days * SECONDS_PER_DAY + *hour * 3600 + *minute * 60 + whole_second - offset_seconds;
  // Fold the fraction so that it has the sign of the seconds: the earliest
  // instants only fit as (seconds + 1) * 10^9 minus a remainder.
  seconds += nanos / NANOS_PER_SECOND;
  nanos %= NANOS_PER_SECOND;
  // Example: the earliest instant has seconds -9223372037 and nanos 145224192, and -9223372037 *
  // 10^9 would overflow. The fold turns these into -9223372036 and -854775808, which fit.
  if (seconds < 0 && nanos > 0) {
    ++seconds;
    nanos -= NANOS_PER_SECOND;
  }
  // Years 0000 to 9999 keep the seconds within 2^49, so only the final
  // nanosecond count can leave the 64-bit range.
  int64_t total = 0;
  // Example: ".854775808" at 2262-04-11T23:47:16 passes the multiply but overflows on the add, so
  // that text is refused.
  if (__builtin_mul_overflow(seconds, NANOS_PER_SECOND, &total) ||
      __builtin_add_overflow(total, nanos, &total)) {
    return std::nullopt;
  }
  return morvane::DateTime::from_timestamp_nanos(total);
}

std::string format_date_text(morvane::DateTime date) {
  const int64_t nanos = date.into_timestamp_nanos();
  // Floor division, so that instants before 1970 land on the right day.
  int64_t seconds = nanos / NANOS_PER_SECOND;
  int64_t fraction = nanos % NANOS_PER_SECOND;
  // Example: -1 ns gives seconds 0 and fraction -1, which becomes seconds -1 and fraction
  // 999999999.
  if (fraction < 0) {
    fraction += NANOS_PER_SECOND;
    --seconds;
  }
  int64_t days = seconds / SECONDS_PER_DAY;
  int64_t second_of_day = seconds % SECONDS_PER_DAY;
  // Continuing: seconds -1 gives day 0 and second -1, which becomes day -1 at second 86399, that
  // is 1969-12-31 23:59:59.
  if (second_of_day < 0) {
    second_of_day += SECONDS_PER_DAY;
    --days;
  }
  const std::chrono::year_month_day ymd{std::chrono::sys_days(std::chrono::days(days))};
  // The fraction is zero-padded to nine digits before the trailing zeros are cut, keeping one
  // digit: 500000000 becomes "5" and 0 becomes "0".
  std::string fraction_text = fmt::format("{:09}", fraction);
  while (fraction_text.size() > 1 && fraction_text.back() == '0') fraction_text.pop_back();
  // The hour has no width, so 9 prints as "9" while minutes and seconds keep two digits.
  return fmt::format("{:04}-{:02}-{:02} {}:{:02}:{:02}.{} +00:00:00", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                     second_of_day / 3600, second_of_day / 60 % 60, second_of_day % 60,
                     fraction_text);
}

}  // namespace vesk
