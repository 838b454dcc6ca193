/*
 * Tests DocumentCheck on a table of lines and compares its scanner with nlohmann's parser on
 * randomly mutated documents. The table pins both the accepted forms and a text that each refused
 * form's message must contain, so a change in either check path shows up. The mutation test holds
 * the scanner to the rule that it never accepts what the parser refuses.
 */
#include "vesk_cli/document_check.h"

#include <cstdio>
#include <random>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vesk::cli {
namespace {

using Json = nlohmann::json;

// The field set includes a non-ASCII name, so that both its raw UTF-8 spelling and its escaped
// spelling are tested.
const DocumentCheck CHECK({"title", "year", "tags", "caf\xC3\xA9"});

TEST(DocumentCheckTest, AcceptsAndRefusesLines) {
  struct Case {
    const char* name;
    std::string text;
    const char* problem;  // nullptr: valid
  };
  const Case cases[] = {
      {"flat", R"({"title":"Dune","year":1965})", nullptr},
      {"spaces around", " \t{ \"title\" : \"x\" }\r ", nullptr},
      {"empty object", "{}", nullptr},
      {"nested values", R"({"tags":[{},[],[1,-0.5e+3,true,false,null,{"a":[{"b":"c"}]}]]})", nullptr},
      {"escapes", R"({"title":"a\"b\\c\/\b\f\n\r\t\u00e9\ud83d\ude00"})", nullptr},
      {"utf-8 member name", "{\"caf\xC3\xA9\":1}", nullptr},
      {"escaped member name", R"({"caf\u00e9":1})", nullptr},
      {"unknown member", R"({"title":"x","shelf":3})", "Field not found: shelf"},
      {"unknown member deeper is fine", R"({"tags":{"shelf":3}})", nullptr},
      {"array", R"([{"title":"x"}])", "Document must be a JSON object"},
      {"scalar", "42", "Document must be a JSON object"},
      {"trailing text", R"({"title":"x"} x)", "parse error"},
      {"two objects", R"({"title":"x"}{})", "parse error"},
      {"truncated", R"({"title":"x")", "parse error"},
      {"trailing comma", R"({"title":"x",})", "parse error"},
      {"leading zero", R"({"year":01})", "parse error"},
      {"lone low surrogate", R"({"title":"\udc00"})", "parse error"},
      {"raw control character", "{\"title\":\"a\x01\"}", "parse error"},
      {"overlong utf-8", "{\"title\":\"\xC0\xAF\"}", "parse error"},
      {"utf-8 surrogate", "{\"title\":\"\xED\xA0\x80\"}", "parse error"},
      {"empty", "", "parse error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto problem = CHECK.check(c.text);
    if (c.problem == nullptr) {
      EXPECT_FALSE(problem.has_value()) << *problem;
    } else {
      ASSERT_TRUE(problem.has_value());
      // The problem is matched by substring, so the parser's longer messages only need to contain
      // "parse error".
      EXPECT_NE(problem->find(c.problem), std::string::npos) << *problem;
    }
  }
}

// The scanner against nlohmann's parser on mutated documents: it must never
// accept a text the parser refuses, and should accept what the parser accepts
// (member names here are all fields and never escaped).
TEST(DocumentCheckTest, ScannerAgreesWithTheParserOnMutations) {
  // A fixed seed, printed so that a failing run can be repeated.
  const uint32_t seed = 20261216;
  std::printf("seed %u\n", seed);
  std::mt19937 rng(seed);
  const DocumentCheck check({"a", "b", "c"});
  // The mutation alphabet mixes JSON syntax, escape and literal letters, control bytes and
  // non-ASCII bytes, including UTF-8 lead and continuation bytes, so edits reach every scanner
  // path.
  const std::string alphabet = "{}[]\",:\\ u0123456789.eE+-tfnrl\x01\x7f\xC3\xA9\xED\xF0\x80";
  int accepted = 0;
  int refused = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string text = R"({"a":[1,-2.5e3,"x\u00e9\n",{"z":null}],"b":{"c":[true,false,{}]},"c":"caf)"
                       "\xC3\xA9\"}";
    // Each text gets 1 to 3 edits: a byte replaced, a byte inserted, or 1 to 3 bytes erased.
    const int edits = 1 + static_cast<int>(rng() % 3);
    for (int e = 0; e < edits && !text.empty(); ++e) {
      const std::size_t at = rng() % text.size();
      switch (rng() % 3) {
        case 0:
          text[at] = alphabet[rng() % alphabet.size()];
          break;
        case 1:
          text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), alphabet[rng() % alphabet.size()]);
          break;
        default:
          text.erase(at, 1 + rng() % 3);
      }
    }
    const Json parsed = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    // The oracle: the parser accepts the text, it is an object, and every top-level key is a
    // field.
    bool valid = !parsed.is_discarded() && parsed.is_object();
    if (valid) {
      for (const auto& [key, value] : parsed.items()) valid = valid && (key == "a" || key == "b" || key == "c");
    }
    // A quote directly followed by a backslash marks a string that begins with an escape, possibly
    // a member name. A refusal then is allowed, since the scanner leaves escaped names to the
    // parser.
    const bool escaped_key = text.find("\"\\") != std::string::npos;
    const bool scanned = check.scan(text) == DocumentCheck::Scan::Ok;
    if (scanned) {
      // Accepting invalid text stops the test at once; refusing valid text only records a failure.
      ASSERT_TRUE(valid) << "accepted: " << text;
    } else if (valid && !escaped_key) {
      ADD_FAILURE() << "refused: " << text;
    }
    (valid ? accepted : refused)++;
  }
  // Both outcomes were exercised.
  EXPECT_GT(accepted, 1000);
  // accepted and refused count the parser's verdict. Both must occur more than 1000 times in 20000
  // runs for the comparison to mean anything.
  EXPECT_GT(refused, 1000);
}

}  // namespace
}  // namespace vesk::cli
