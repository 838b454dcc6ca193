/*
 * Table-driven tests of the short query form against a fixed schema with one field of each type;
 * title is the default field in every translation case. TranslatesEachForm compares the result
 * with the parsed expected text, so key order and spacing in the expectations do not matter.
 * RefusesMalformedPieces checks only that the error message contains a given part.
 * DefaultFieldIsFirstTextThenStr checks the choice of default field.
 */
#include "vesk_cli/query_short_form.h"

#include <gtest/gtest.h>

namespace vesk::cli {
namespace {

using Json = nlohmann::json;

// id, a str field, comes before title, so the first-text-field case checks that a text field wins
// over an earlier str field.
const std::vector<SchemaField> FIELDS = {
    {"id", "str"}, {"title", "text"}, {"body", "text"}, {"year", "u64"},
    {"delta", "i64"}, {"price", "f64"}, {"done", "bool"},
};

TEST(QueryShortFormTest, TranslatesEachForm) {
  struct Case {
    const char* name;
    const char* input;
    const char* expected;
  };
  // In "words keep the first word's place", the prefix clause is added first, so "rust" and
  // "pearls" share one match inserted at position 1, ahead of body:x, which was appended after it.
  const Case cases[] = {
      {"blank is all", "   ", R"({"type":"all"})"},
      {"one word", "Rust", R"({"type":"match","field":"title","value":"Rust"})"},
      {"words share one match", "rust  programming", R"({"type":"match","field":"title","value":"rust programming"})"},
      {"text field value is a match", "body:Hello", R"({"type":"match","field":"body","value":"Hello"})"},
      {"str field value is a term", "id:A-1", R"({"type":"term","field":"id","value":"A-1"})"},
      {"u64 term", "year:1986", R"({"type":"term","field":"year","value":1986})"},
      {"i64 term", "delta:-5", R"({"type":"term","field":"delta","value":-5})"},
      {"f64 term", "price:2.5", R"({"type":"term","field":"price","value":2.5})"},
      {"bool term", "done:true", R"({"type":"term","field":"done","value":true})"},
      {"phrase", R"("the art of")", R"({"type":"phrase","field":"title","value":"the art of"})"},
      {"phrase on a field", R"(body:"quick fox")", R"({"type":"phrase","field":"body","value":"quick fox"})"},
      {"one quoted word is a match", R"("rust")", R"({"type":"match","field":"title","value":"rust"})"},
      {"prefix is lower-cased on text", "Prog*", R"({"type":"prefix","field":"title","value":"prog"})"},
      {"prefix kept on str", "id:AB*", R"({"type":"prefix","field":"id","value":"AB"})"},
      {"fuzzy 1", "rust~1", R"({"type":"fuzzy","field":"title","value":"rust","distance":1})"},
      {"fuzzy 2 on a field", "body:quik~2", R"({"type":"fuzzy","field":"body","value":"quik","distance":2})"},
      {"bare tilde is distance 1", "rust~", R"({"type":"fuzzy","field":"title","value":"rust","distance":1})"},
      {"pieces combine as should", R"(rust "art of" year:1968)",
       R"({"type":"boolean","should":[{"type":"match","field":"title","value":"rust"},
           {"type":"phrase","field":"title","value":"art of"},{"type":"term","field":"year","value":1968}]})"},
      {"words keep the first word's place", R"(prog* rust body:x pearls)",
       R"({"type":"boolean","should":[{"type":"prefix","field":"title","value":"prog"},
           {"type":"match","field":"title","value":"rust pearls"},{"type":"match","field":"body","value":"x"}]})"},
      {"JSON passes unchanged", R"( {"type":"term","field":"id","value":"x"})",
       R"({"type":"term","field":"id","value":"x"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The field names in FIELDS make every piece subject to the schema check, so a misspelt field
    // name in a case would fail here rather than pass as text.
    auto translated = translate_query(c.input, FIELDS, "title");
    // ASSERT_TRUE returns from the whole test, so a failing case stops the loop before the
    // unchanged value is dereferenced. The error text is printed with the failure.
    ASSERT_TRUE(translated.has_value()) << translated.error();
    EXPECT_EQ(*translated, Json::parse(c.expected));
  }
}

TEST(QueryShortFormTest, RefusesMalformedPieces) {
  struct Case {
    const char* name;
    const char* input;
    const char* default_field;
    const char* message_part;
  };
  // "quote inside a word" fails already in split_pieces, because one quote leaves quoting open to
  // the end; the misplaced-quote check is not reached. "negative u64" fails because from_chars
  // takes no '-' for unsigned types.
  const Case cases[] = {
      {"unterminated quote", R"("rust lang)", "title", "unterminated quote"},
      {"empty phrase", R"("  ")", "title", "empty phrase"},
      {"fuzzy distance 3", "rust~3", "title", "1 or 2"},
      {"unknown field", "titel:rust", "title", "no field named titel"},
      {"u64 not a number", "year:abc", "title", "not a u64 value"},
      {"negative u64", "year:-1", "title", "not a u64 value"},
      {"bool spelled oddly", "done:yes", "title", "not a bool value"},
      {"no default field", "rust", "", "no field to search"},
      {"empty field value", "title:", "title", "no value after title"},
      {"broken JSON", R"({"type":)", "title", "not a JSON object"},
      {"quote inside a word", R"(ru"st)", "title", "unterminated quote"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto translated = translate_query(c.input, FIELDS, c.default_field);
    // When a translation wrongly succeeds, the query it produced is dumped for the failure
    // message.
    ASSERT_FALSE(translated.has_value()) << translated->dump();
    // Only a part of the message is matched, so wording around it may change without breaking the
    // test.
    EXPECT_NE(translated.error().find(c.message_part), std::string::npos) << translated.error();
  }
}

TEST(QueryShortFormTest, DefaultFieldIsFirstTextThenStr) {
  struct Case {
    const char* name;
    std::vector<SchemaField> fields;
    std::optional<std::string> expected;
  };
  // The second case has no text field, so the outer loop of default_search_field moves on to str;
  // the third has neither and gives nullopt.
  const Case cases[] = {
      {"first text field", FIELDS, "title"},
      {"str when no text", {{"n", "u64"}, {"key", "str"}}, "key"},
      {"nothing searchable", {{"n", "u64"}}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(default_search_field(c.fields), c.expected);
  }
}

}  // namespace
}  // namespace vesk::cli
