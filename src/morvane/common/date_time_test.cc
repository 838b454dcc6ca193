/*
 * Table tests for DateTime and DateTimePrecision. They cover calendar rendering at the epoch,
 * before it, on a leap day and at both ends of the int64 range; truncation towards zero for
 * positive and negative instants; unit conversions and their saturation; and the round trips
 * through names and codes, including the exact parse error text.
 */
#include "morvane/common/date_time.h"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "morvane/common/date_time_precision.h"

namespace morvane {
namespace {

constexpr int64_t NANOS_PER_SEC = 1'000'000'000;

TEST(DateTimeTest, RendersUtcCalendarTime) {
  struct Row {
    const char* name;
    int64_t nanos;
    const char* expected;
  };
  // The -1 row checks floored seconds with a positive fraction. The INT64_MIN and INT64_MAX rows
  // need the remainder-based split, which never multiplies secs back by 10^9.
  const Row rows[] = {
      {"epoch", 0, "1970-01-01T00:00:00Z"},
      {"half a second", NANOS_PER_SEC + NANOS_PER_SEC / 2, "1970-01-01T00:00:01.5Z"},
      {"one nanosecond before the epoch floors the seconds", -1,
       "1969-12-31T23:59:59.999999999Z"},
      {"leap day", 951782400 * NANOS_PER_SEC, "2000-02-29T00:00:00Z"},
      {"recent", 1700000000 * NANOS_PER_SEC + 1000, "2023-11-14T22:13:20.000001Z"},
      {"smallest", INT64_MIN, "1677-09-21T00:12:43.145224192Z"},
      {"largest", INT64_MAX, "2262-04-11T23:47:16.854775807Z"},
  };
  for (const Row& row : rows) {
    // SCOPED_TRACE adds the row name to any failure message, so a failing row can be identified.
    SCOPED_TRACE(row.name);
    EXPECT_EQ(DateTime::from_timestamp_nanos(row.nanos).debug_string(), row.expected);
  }
}

TEST(DateTimeTest, TruncationRoundsTowardsZero) {
  struct Row {
    const char* name;
    int64_t nanos;
    DateTimePrecision precision;
    int64_t expected;
  };
  // The negative rows pin truncation towards zero: -1.9 s becomes -1 s rather than the floor -2 s,
  // and -1234567891 ns at microsecond precision becomes -1234567000.
  const Row rows[] = {
      {"1.9 s to seconds", 1'900'000'000, DateTimePrecision::Seconds, NANOS_PER_SEC},
      {"-1.9 s to seconds", -1'900'000'000, DateTimePrecision::Seconds, -NANOS_PER_SEC},
      {"to milliseconds", 1'234'567'891, DateTimePrecision::Milliseconds, 1'234'000'000},
      {"negative to microseconds", -1'234'567'891, DateTimePrecision::Microseconds,
       -1'234'567'000},
      {"nanoseconds unchanged", -7, DateTimePrecision::Nanoseconds, -7},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(DateTime::from_timestamp_nanos(row.nanos).truncate(row.precision),
              DateTime::from_timestamp_nanos(row.expected));
  }
}

TEST(DateTimeTest, UnitConversionsRoundTowardsZeroAndSaturate) {
  EXPECT_EQ(DateTime::from_timestamp_secs(2).into_timestamp_nanos(), 2 * NANOS_PER_SEC);
  // -3 ms is -3000000 ns, which is exactly -3000 microseconds.
  EXPECT_EQ(DateTime::from_timestamp_millis(-3).into_timestamp_micros(), -3000);
  // -1.5 ms rounds towards zero to -1, not -2.
  EXPECT_EQ(DateTime::from_timestamp_nanos(-1'500'000).into_timestamp_millis(), -1);
  EXPECT_EQ(DateTime::from_timestamp_nanos(1'999'999'999).into_timestamp_secs(), 1);
  // INT64_MAX / 10 seconds times 10^9 overflows, so the result saturates at max().
  EXPECT_EQ(DateTime::from_timestamp_secs(INT64_MAX / 10), DateTime::max());
  // INT64_MIN microseconds times 1000 overflows downwards and saturates at min().
  EXPECT_EQ(DateTime::from_timestamp_micros(INT64_MIN), DateTime::min());
  // The ordering follows the nanosecond count, so one nanosecond before the epoch compares below
  // the default DateTime.
  EXPECT_LT(DateTime::from_timestamp_nanos(-1), DateTime());
}

TEST(DateTimePrecisionTest, NamesAndCodes) {
  struct Row {
    DateTimePrecision precision;
    const char* name;
    uint8_t code;
  };
  const Row rows[] = {
      {DateTimePrecision::Seconds, "seconds", 0},
      {DateTimePrecision::Milliseconds, "milliseconds", 1},
      {DateTimePrecision::Microseconds, "microseconds", 2},
      {DateTimePrecision::Nanoseconds, "nanoseconds", 3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(date_time_precision_name(row.precision), row.name);
    auto parsed = parse_date_time_precision(row.name);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, row.precision);
    EXPECT_EQ(date_time_precision_from_code(row.code), row.precision);
  }
  // 4 is the first code above the enumerator range and must be rejected.
  EXPECT_EQ(date_time_precision_from_code(4), std::nullopt);

  // Matching is exact and case-sensitive: "Seconds", the empty string and an unknown name all fail
  // with the same list of expected names.
  for (const char* bad : {"Seconds", "", "minutes"}) {
    SCOPED_TRACE(bad);
    auto parsed = parse_date_time_precision(bad);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error(), "unknown variant `" + std::string(bad) +
                                  "`, expected one of `seconds`, `milliseconds`, "
                                  "`microseconds`, `nanoseconds`");
  }
}

}  // namespace
}  // namespace morvane
