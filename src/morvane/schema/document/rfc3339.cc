#include "morvane/schema/document/rfc3339.h"

#include <cstdint>

namespace morvane {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads `count` ASCII digits at `pos` as a number and advances past them.
std::optional<int64_t> read_digits(std::string_view text, size_t& pos, size_t count) {
  if (text.size() - pos < count) return std::nullopt;
  int64_t value = 0;
  for (size_t i = 0; i < count; ++i) {
    const char c = text[pos + i];
    if (!is_digit(c)) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  pos += count;
  return value;
}

bool expect(std::string_view text, size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

bool is_leap_year(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int64_t days_in_month(int64_t year, int64_t month) {
  static constexpr int64_t DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap_year(year) ? 29 : DAYS[month - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's
// days_from_civil).
int64_t days_from_civil(int64_t year, int64_t month, int64_t day) {
  year -= month <= 2 ? 1 : 0;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t yoe = year - era * 400;
  const int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

int64_t floor_div(int64_t a, int64_t b) {
  return a / b - ((a % b != 0 && (a < 0) != (b < 0)) ? 1 : 0);
}
int64_t floor_mod(int64_t a, int64_t b) { return a - floor_div(a, b) * b; }

// Day of the month of a day count since 1970-01-01 (from Howard Hinnant's
// civil_from_days).
int64_t day_of_month(int64_t days) {
  days += 719468;
  const int64_t era = floor_div(days, 146097);
  const int64_t doe = days - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  return doy - (153 * mp + 2) / 5 + 1;
}

// Length of the UTF-8 sequence starting with `lead` (1 for anything that is
// not a valid lead byte, so a stray byte still counts as one character).
size_t utf8_char_len(unsigned char lead) {
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
  if (lead >= 0xC2) return 2;
  return 1;
}

}  // namespace

bool can_be_rfc3339_date_time(std::string_view text) {
  return text.size() >= 4 && is_digit(text[0]) && is_digit(text[2]) && is_digit(text[3]);
}

std::optional<DateTime> parse_rfc3339(std::string_view text) {
  size_t pos = 0;
  const auto year = read_digits(text, pos, 4);
  if (!year || !expect(text, pos, '-')) return std::nullopt;
  const auto month = read_digits(text, pos, 2);
  if (!month || !expect(text, pos, '-')) return std::nullopt;
  const auto day = read_digits(text, pos, 2);
  if (!day) return std::nullopt;
  if (*month < 1 || *month > 12 || *day < 1 || *day > days_in_month(*year, *month))
    return std::nullopt;

  // Any one character separates date and time.
  if (pos >= text.size()) return std::nullopt;
  const size_t separator_len = utf8_char_len(static_cast<unsigned char>(text[pos]));
  if (text.size() - pos < separator_len) return std::nullopt;
  pos += separator_len;

  const auto hour = read_digits(text, pos, 2);
  if (!hour || !expect(text, pos, ':')) return std::nullopt;
  const auto minute = read_digits(text, pos, 2);
  if (!minute || !expect(text, pos, ':')) return std::nullopt;
  const auto second = read_digits(text, pos, 2);
  if (!second) return std::nullopt;
  if (*hour > 23 || *minute > 59 || *second > 60) return std::nullopt;

  int64_t nanos = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    const size_t first = pos;
    while (pos < text.size() && is_digit(text[pos])) {
      if (pos - first < 9) nanos = nanos * 10 + (text[pos] - '0');
      ++pos;
    }
    if (pos == first) return std::nullopt;
    for (size_t digits = pos - first; digits < 9; ++digits) nanos *= 10;
  }

  if (pos >= text.size()) return std::nullopt;
  int64_t offset_seconds = 0;
  const char zone = text[pos++];
  if (zone == '+' || zone == '-') {
    const auto offset_hours = read_digits(text, pos, 2);
    if (!offset_hours || !expect(text, pos, ':')) return std::nullopt;
    const auto offset_minutes = read_digits(text, pos, 2);
    if (!offset_minutes || *offset_hours > 23 || *offset_minutes > 59) return std::nullopt;
    offset_seconds = (*offset_hours * 3600 + *offset_minutes * 60) * (zone == '-' ? -1 : 1);
  } else if (zone != 'Z' && zone != 'z') {
    return std::nullopt;
  }
  if (pos != text.size()) return std::nullopt;

  const bool leap_second = *second == 60;
  const int64_t local_seconds = days_from_civil(*year, *month, *day) * 86'400 + *hour * 3600 +
                                *minute * 60 + (leap_second ? 59 : *second);
  const int64_t utc_seconds = local_seconds - offset_seconds;
  if (leap_second) {
    // Only the last second of a UTC month can be a leap second.
    if (floor_mod(utc_seconds, 86'400) != 86'399) return std::nullopt;
    if (day_of_month(floor_div(utc_seconds, 86'400) + 1) != 1) return std::nullopt;
    nanos = 999'999'999;
  }

  // Computed in 128 bits: near the lower end of the range the whole seconds
  // alone overflow 64-bit nanoseconds while the instant does not.
  __extension__ typedef __int128 i128;
  const i128 total = static_cast<i128>(utc_seconds) * 1'000'000'000 + nanos;
  if (total < INT64_MIN || total > INT64_MAX) return std::nullopt;
  return DateTime::from_timestamp_nanos(static_cast<int64_t>(total));
}

}  // namespace morvane
