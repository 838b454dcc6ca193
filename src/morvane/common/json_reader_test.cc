/*
 * Tests duplicate-key refusal at every nesting level and the configurable depth limit with its
 * error position.
 */
#include "morvane/common/json_reader.h"

#include <gtest/gtest.h>

namespace morvane {
namespace {

TEST(JsonReaderTest, DuplicateKeysAreRefusedAtEveryLevelWhenAsked) {
  const JsonReadOptions strict{.reject_duplicate_keys = true};
  struct Row {
    const char* text;
    const char* error;  // nullptr: accepted
  };
  // The last row repeats k in the outer object after a nested object that also has k; only the
  // outer repeat is refused.
  const Row rows[] = {
      {R"({"a":1,"b":2})", nullptr},
      {R"({"a":1,"a":2})", "duplicate field `a`"},
      {R"({"x":[{"k":1},{"k":2}]})", nullptr},  // same key in sibling objects
      {R"({"x":{"k":1,"y":{"k":2},"k":3}})", "duplicate field `k`"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    auto r = read_json(row.text, strict);
    if (row.error == nullptr) {
      EXPECT_TRUE(r) << r.error();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), row.error);
    }
  }
  // Without the option the last value wins, as in plain JSON.
  EXPECT_EQ((*read_json(R"({"a":1,"a":2})"))["a"], 2);
}

TEST(JsonReaderTest, DepthLimitIsConfigurable) {
  // Three nested arrays fit a limit of 3; the fourth opening bracket, at column 4, exceeds it.
  EXPECT_TRUE(read_json("[[[]]]", {.max_depth = 3}));
  auto r = read_json("[[[[]]]]", {.max_depth = 3});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "recursion limit exceeded at line 1, column 4");
}

}  // namespace
}  // namespace morvane
