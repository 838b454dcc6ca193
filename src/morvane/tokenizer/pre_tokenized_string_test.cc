/*
 * Tests PreTokenizedStream replay and the JSON text form: the exact output and the round trip, the
 * default for a missing position_length, the rejection of malformed input and the failure on
 * invalid UTF-8. sample() supplies tokens with a position gap and a token spanning two positions.
 */
#include "morvane/tokenizer/pre_tokenized_string.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

namespace morvane {
namespace {

PreTokenizedString sample() {
  PreTokenizedString value;
  value.text = "The Quick fox";
  // Tokens as an outside analyzer might produce them: a gap in positions and
  // a token spanning two positions, which the stream must not "repair".
  value.tokens.push_back({0, 3, 0, "the", 1});
  // Offsets 4 to 13 cover "Quick fox" in the 13-byte text. Position 2 leaves position 1 unused.
  value.tokens.push_back({4, 13, 2, "quick fox", 2});
  return value;
}

TEST(PreTokenizedStreamTest, ReplaysTokensUnchanged) {
  const PreTokenizedString value = sample();
  PreTokenizedStream stream(value);
  std::vector<Token> seen;
  stream.process([&](const Token& token) { seen.push_back(token); });
  EXPECT_EQ(seen, value.tokens);
  // Once every token has been consumed, the stream yields nothing more.
  EXPECT_EQ(stream.next(), nullptr);
}

TEST(PreTokenizedStringJsonTest, WritesMembersInRecordOrderAndReadsBack) {
  const PreTokenizedString value = sample();
  auto json = value.to_json_text();
  ASSERT_TRUE(json.has_value()) << json.error();
  // The exact text pins the member order, which only the ordered_json writer keeps.
  EXPECT_EQ(
      *json,
      R"({"text":"The Quick fox","tokens":[)"
      R"({"offset_from":0,"offset_to":3,"position":0,"text":"the","position_length":1},)"
      R"({"offset_from":4,"offset_to":13,"position":2,"text":"quick fox","position_length":2}]})");
  auto back = PreTokenizedString::from_json_text(*json);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(*back, value);

  // Embedded in a larger JSON document through the library's hooks.
  nlohmann::json document = {{"body", value}};
  EXPECT_EQ(document.at("body").get<PreTokenizedString>(), value);
}

TEST(PreTokenizedStringJsonTest, MissingPositionLengthReadsAsOne) {
  auto value = PreTokenizedString::from_json_text(
      R"({"tokens":[{"text":"a","position":0,"offset_to":1,"offset_from":0}],"text":"a"})");
  ASSERT_TRUE(value.has_value()) << value.error();
  ASSERT_EQ(value->tokens.size(), 1u);
  EXPECT_EQ(value->tokens[0], (Token{0, 1, 0, "a", 1}));
}

TEST(PreTokenizedStringJsonTest, RejectsMalformedInput) {
  struct Row {
    const char* name;
    const char* json;
  };
  // Each row fails a different check: parsing, the object or array type, a missing member, the
  // unsigned test for negative and fractional numbers, or the string type of text.
  const Row rows[] = {
      {"not_json", R"({"text":"a","tokens":[)"},
      {"not_an_object", R"(["a"])"},
      {"missing_tokens", R"({"text":"a"})"},
      {"tokens_not_array", R"({"text":"a","tokens":{}})"},
      {"token_not_object", R"({"text":"a","tokens":[1]})"},
      {"missing_offset_to", R"({"text":"a","tokens":[{"offset_from":0,"position":0,"text":"a"}]})"},
      {"negative_position",
       R"({"text":"a","tokens":[{"offset_from":0,"offset_to":1,"position":-1,"text":"a"}]})"},
      {"fractional_offset",
       R"({"text":"a","tokens":[{"offset_from":0.5,"offset_to":1,"position":0,"text":"a"}]})"},
      {"text_not_string",
       R"({"text":"a","tokens":[{"offset_from":0,"offset_to":1,"position":0,"text":7}]})"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto value = PreTokenizedString::from_json_text(row.json);
    ASSERT_FALSE(value.has_value());
    EXPECT_FALSE(value.error().empty());
  }
}

TEST(PreTokenizedStringJsonTest, InvalidUtf8FailsToWrite) {
  PreTokenizedString value;
  // 0xFF never occurs in UTF-8, so the JSON writer refuses the text.
  value.text = "bad \xff byte";
  auto json = value.to_json_text();
  ASSERT_FALSE(json.has_value());
  EXPECT_FALSE(json.error().empty());
}

}  // namespace
}  // namespace morvane
