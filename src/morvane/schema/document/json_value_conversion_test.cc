/*
 * Tests the conversion of parsed JSON into OwnedValue trees and the RFC 3339 parser that
 * conversion uses to spot instants inside strings. Conversion cases parse text with nlohmann::json
 * and compare the result against hand-built trees using OwnedValue's bit-exact equality, printing
 * debug_string() when they differ. Together the tests pin down number classification, date
 * detection, object key order, the nesting limit, UTF-8 checks, and which date-time spellings give
 * which nanosecond timestamps.
 */
#include "morvane/schema/document/json_value_conversion.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "morvane/schema/document/rfc3339.h"

namespace morvane {
namespace {

// A failed conversion is recorded as a test failure and then yields Null, so the caller's
// comparison still runs.
OwnedValue convert(const char* json_text) {
  auto value = owned_value_from_json(nlohmann::json::parse(json_text));
  EXPECT_TRUE(value) << value.error();
  return value ? std::move(value).value() : OwnedValue();
}

TEST(JsonValueConversionTest, ClassifiesScalars) {
  struct Row {
    const char* json;
    OwnedValue expected;
  };
  // Integers become i64 while they fit, then u64, then f64. For example, 2^63 is one past
  // INT64_MAX and becomes u64, and 2^64 is past UINT64_MAX and becomes f64. A literal with a dot
  // or an exponent is f64 even when it is whole. Only a string that is a full RFC 3339 instant
  // becomes a date.
  const Row rows[] = {
      {"null", OwnedValue()},
      {"true", OwnedValue::from_bool(true)},
      {"1", OwnedValue::from_i64(1)},
      {"-1", OwnedValue::from_i64(-1)},
      {"0", OwnedValue::from_i64(0)},
      {"9223372036854775807", OwnedValue::from_i64(INT64_MAX)},
      {"9223372036854775808", OwnedValue::from_u64(uint64_t{1} << 63)},
      {"18446744073709551615", OwnedValue::from_u64(UINT64_MAX)},
      {"-9223372036854775808", OwnedValue::from_i64(INT64_MIN)},
      {"18446744073709551616", OwnedValue::from_f64(18446744073709551616.0)},
      {"1.0", OwnedValue::from_f64(1.0)},
      {"1e2", OwnedValue::from_f64(100.0)},
      {"-0.5", OwnedValue::from_f64(-0.5)},
      {"\"text\"", OwnedValue::from_str("text")},
      {"\"2024-01-02T03:04:05Z\"",
       OwnedValue::from_date(DateTime::from_timestamp_secs(1'704'164'645))},
      {"\"2024-01-02T03:04Z\"", OwnedValue::from_str("2024-01-02T03:04Z")},
      {"\"2024abc\"", OwnedValue::from_str("2024abc")},
      {"[1, \"a\", [null]]",
       OwnedValue::from_array({OwnedValue::from_i64(1), OwnedValue::from_str("a"),
                               OwnedValue::from_array({OwnedValue()})})},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.json);
    const OwnedValue actual = convert(row.json);
    EXPECT_EQ(actual, row.expected) << actual.debug_string();
  }
}

// Keys come out sorted by raw byte value, so B (0x42) comes before a, the non-ASCII key sorts
// last, and nested objects are sorted too. Of the two "b" members, only the later value, 6, is
// kept.
TEST(JsonValueConversionTest, ObjectsSortKeysByBytes) {
  const char* text = R"({"b": 1, "a": {"y": 2, "x": 3}, "\u00e9": 4, "B": 5, "b": 6})";
  const OwnedValue expected = OwnedValue::from_object({
      {"B", OwnedValue::from_i64(5)},
      {"a",
       OwnedValue::from_object({{"x", OwnedValue::from_i64(3)}, {"y", OwnedValue::from_i64(2)}})},
      {"b", OwnedValue::from_i64(6)},
      {"\xC3\xA9", OwnedValue::from_i64(4)},
  });
  EXPECT_EQ(convert(text), expected) << convert(text).debug_string();
  // An insertion-ordered input gives the same tree, so the sorting does not depend on which
  // nlohmann container is used.
  auto from_ordered = owned_value_from_json(nlohmann::ordered_json::parse(text));
  ASSERT_TRUE(from_ordered);
  EXPECT_EQ(*from_ordered, expected) << from_ordered->debug_string();
}

// A scalar wrapped in exactly MAX_VALUE_NESTING_DEPTH arrays is accepted. One more bracket pair
// goes past the limit, and the conversion fails.
TEST(JsonValueConversionTest, NestingIsBounded) {
  std::string deepest(MAX_VALUE_NESTING_DEPTH, '[');
  deepest += "0" + std::string(MAX_VALUE_NESTING_DEPTH, ']');
  OwnedValue expected = OwnedValue::from_i64(0);
  for (size_t i = 0; i < MAX_VALUE_NESTING_DEPTH; ++i)
    expected = OwnedValue::from_array({expected});
  EXPECT_EQ(convert(deepest.c_str()), expected);
  std::string too_deep = "[" + deepest + "]";
  auto result = owned_value_from_json(nlohmann::json::parse(too_deep));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "JSON value is nested deeper than 128 levels");
}

// Strings built in memory bypass the parser's UTF-8 check, so the conversion must reject bad bytes
// itself, in string values and in object keys alike.
TEST(JsonValueConversionTest, RejectsInvalidUtf8BuiltInMemory) {
  nlohmann::json json = std::string("\xFF");
  EXPECT_FALSE(owned_value_from_json(json));
  nlohmann::json object;
  object[std::string("\xC3")] = 1;
  EXPECT_FALSE(owned_value_from_json(object));
}

TEST(Rfc3339Test, ParsesValidDateTimes) {
  struct Row {
    const char* text;
    int64_t expected_nanos;
  };
  // The separator may be T, t, a space or a two-byte non-ASCII sequence, and Z may be lowercase.
  // Offsets shift to UTC: 10:30+02:00 is 08:30Z, so both of those rows give 1'705'307'400 s.
  // Fraction digits past the ninth are dropped, not rounded. A leap second maps to the last
  // nanosecond of the second before it, and the limits are exactly the int64 nanosecond range.
  const Row rows[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"2024-01-02T03:04:05Z", 1'704'164'645'000'000'000},
      {"2024-01-02t03:04:05z", 1'704'164'645'000'000'000},
      {"2024-01-02 03:04:05Z", 1'704'164'645'000'000'000},
      {"2024-01-02\xC3\xA9"
       "03:04:05Z",
       1'704'164'645'000'000'000},
      {"2024-01-15T10:30:00+02:00", 1'705'307'400'000'000'000},
      {"2024-01-15T08:30:00-00:00", 1'705'307'400'000'000'000},
      {"1970-01-01T00:00:00.5Z", 500'000'000},
      {"1970-01-01T00:00:00.123456789Z", 123'456'789},
      {"1970-01-01T00:00:00.1234567899Z", 123'456'789},
      {"1969-12-31T23:59:59.999999999Z", -1},
      {"2000-02-29T00:00:00Z", 951'782'400'000'000'000},
      {"2016-12-31T23:59:60Z", 1'483'228'799'999'999'999},
      {"2017-01-01T00:59:60+01:00", 1'483'228'799'999'999'999},
      {"1677-09-21T00:12:43.145224192Z", INT64_MIN},
      {"2262-04-11T23:47:16.854775807Z", INT64_MAX},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_TRUE(can_be_rfc3339_date_time(row.text));
    auto parsed = parse_rfc3339(row.text);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->into_timestamp_nanos(), row.expected_nanos);
  }
}

// Each text fails to parse: parts are missing, an offset or field is malformed or out of range, a
// leap second falls at a time other than the one accepted above, or the instant lies outside the
// int64 nanosecond range.
TEST(Rfc3339Test, RejectsWhatIsNotAnInstant) {
  for (const char* text : {
           "",
           "2024",
           "2024-01-02",
           "2024-01-02T03:04Z",
           "2024-01-02T03:04:05",
           "2024-01-02T03:04:05+02",
           "2024-01-02T03:04:05+0200",
           "2024-01-02T03:04:05.Z",
           "2024-01-02T03:04:05Zjunk",
           "2024-01-02T03:04:05.12aZ",
           "2024-13-02T03:04:05Z",
           "2024-00-02T03:04:05Z",
           "2023-02-29T03:04:05Z",
           "2024-04-31T03:04:05Z",
           "2024-01-00T03:04:05Z",
           "2024-01-02T24:00:00Z",
           "2024-01-02T23:60:00Z",
           "2024-01-02T23:59:61Z",
           "2024-01-02T23:59:60Z",
           "2016-12-31T22:59:60Z",
           "2024-01-02T03:04:05+24:00",
           "2024-01-02T03:04:05+01:60",
           "1677-09-21T00:12:43.145224191Z",
           "2262-04-11T23:47:16.854775808Z",
           "0000-01-01T00:00:00Z",
           "9999-12-31T23:59:59Z",
           "+024-01-02T03:04:05Z",
           "2024/01/02T03:04:05Z",
       }) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_rfc3339(text));
    // Whatever the pre-test says, conversion keeps the text.
    EXPECT_EQ(convert(nlohmann::json(text).dump().c_str()), OwnedValue::from_str(text));
  }
  // The pre-test on its own already rejects a non-digit in the year and text too short to hold a
  // year.
  EXPECT_FALSE(can_be_rfc3339_date_time("20a4-01-02T03:04:05Z"));
  EXPECT_FALSE(can_be_rfc3339_date_time("202"));
}

}  // namespace
}  // namespace morvane
