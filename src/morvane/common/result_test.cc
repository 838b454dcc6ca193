/*
 * Tests Result propagation through MORVANE_ASSIGN_OR_RETURN and MORVANE_TRY, how values and errors
 * stay apart when both have the same type, and IoError's messages.
 */
#include "morvane/common/result.h"

#include <string>

#include <gtest/gtest.h>

#include "morvane/common/io_error.h"

namespace morvane {
namespace {

Result<int, IoError> parse_digit(char c) {
  if (c < '0' || c > '9') return Err(IoError::invalid_data("not a digit"));
  // A plain int converts into the value side of the Result.
  return c - '0';
}

Result<int, IoError> sum_digits(std::string_view text) {
  int sum = 0;
  for (char c : text) {
    // On "1x3" this returns at 'x', so '3' is never parsed.
    MORVANE_ASSIGN_OR_RETURN(int d, parse_digit(c));
    sum += d;
  }
  return sum;
}

Result<void, IoError> all_digits(std::string_view text) {
  // The macro's do/while form lets it stand as the loop body.
  for (char c : text) MORVANE_TRY(parse_digit(c));
  return Ok();
}

TEST(ResultTest, PropagatesTheFirstError) {
  auto ok = sum_digits("123");
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, 6);

  auto bad = sum_digits("1x3");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), IoErrorKind::InvalidData);
  EXPECT_EQ(bad.error().message(), "not a digit");

  EXPECT_TRUE(all_digits("42"));
  EXPECT_FALSE(all_digits("4-2"));
}

TEST(ResultTest, SameValueAndErrorTypeStayDistinct) {
  Result<std::string, std::string> value = std::string("v");
  // Err picks the error side; a bare std::string would become the value.
  Result<std::string, std::string> error = Err(std::string("e"));
  EXPECT_TRUE(value.has_value());
  EXPECT_EQ(value.value(), "v");
  EXPECT_FALSE(error.has_value());
  EXPECT_EQ(error.error(), "e");
  // The fallback is converted to std::string because there is no value.
  EXPECT_EQ(error.value_or("fallback"), "fallback");
}

TEST(IoErrorTest, OsErrorsCarryTheirCode) {
  IoError e = IoError::from_errno(2);
  EXPECT_EQ(e.kind(), IoErrorKind::NotFound);
  EXPECT_EQ(e.to_string(), "No such file or directory (os error 2)");
  EXPECT_EQ(IoError::unexpected_eof().to_string(), "failed to fill whole buffer");
}

}  // namespace
}  // namespace morvane
