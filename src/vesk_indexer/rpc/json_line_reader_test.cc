/*
 * Tests pin parse_json_line's depth limit, its refusal of anything but one whole value, and the
 * exact error texts callers see.
 */
#include "vesk_indexer/rpc/json_line_reader.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

// Balanced arrays nested `depth` deep; for depth 2 this is "[[]]", so each '[' adds one level.
std::string nested_arrays(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JsonLineReaderTest, DepthLimitIsExactly127Levels) {
  EXPECT_TRUE(parse_json_line(nested_arrays(127)));

  auto too_deep = parse_json_line(nested_arrays(128));
  ASSERT_FALSE(too_deep);
  // The 128th '[' sits at column 128 of the only line, which is where the limit trips once 127
  // levels are already open.
  EXPECT_EQ(too_deep.error(), "recursion limit exceeded at line 1, column 128");

  // Objects count as levels too, and brackets inside strings do not.
  std::string mixed = R"({"a":"[[[[",)" + std::string("\"b\":") + nested_arrays(126) + "}";
  // The outer object is one level, so 1 + 126 arrays makes 127 and passes, while 1 + 127 below
  // makes 128 and fails; the "[[[[" inside the string value adds nothing.
  EXPECT_TRUE(parse_json_line(mixed));
  mixed = R"({"a":"[[[[",)" + std::string("\"b\":") + nested_arrays(127) + "}";
  EXPECT_FALSE(parse_json_line(mixed));
}

TEST(JsonLineReaderTest, HugeNestingFailsWithoutExhaustingTheStack) {
  // Unbalanced and balanced forms: neither may recurse per level.
  for (const std::string& line : {std::string(100000, '['), nested_arrays(100000),
                                  [] { std::string s; for (int i = 0; i < 50000; ++i) s += "{\"a\":"; return s; }()}) {
    auto r = parse_json_line(line);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("recursion limit exceeded"), std::string::npos) << r.error();
  }
}

TEST(JsonLineReaderTest, RejectsWhatIsNotExactlyOneValue) {
  struct Row {
    const char* name;
    std::string line;
    const char* expected_fragment;
  };
  const Row rows[] = {
      {"empty", "", "unexpected end of input"},
      {"blank line", "\n", "unexpected end of input"},
      {"two objects", "{} {}\n", "expected end of input"},
      {"truncated", "{\"a\":", "unexpected end of input"},
      {"lone surrogate", R"("\ud800")", "surrogate"},
      {"duplicate record field", R"({"method":"a","method":"b"})", "duplicate field `method`"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto r = parse_json_line(row.line, {"method"});
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find(row.expected_fragment), std::string::npos) << r.error();
    // No row may carry the library's raw exception prefix into the error text.
    EXPECT_EQ(r.error().find("[json.exception"), std::string::npos) << r.error();
  }
}

TEST(JsonLineReaderTest, AcceptsSurroundingWhiteSpaceAndRepeatedOtherKeys) {
  auto r = parse_json_line(" \t{\"x\":1,\"x\":2}\r\n", {"method"});
  ASSERT_TRUE(r);
  // Only record fields are checked for repeats, so "x" may repeat and the later value, 2, is kept.
  EXPECT_EQ((*r)["x"], 2);
}

}  // namespace
}  // namespace vesk
