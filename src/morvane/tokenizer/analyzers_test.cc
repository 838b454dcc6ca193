// The built-in analyzers end to end, as the registry hands them out.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "morvane/tokenizer/tokenizer_manager.h"

namespace morvane {
namespace {

// One expected token: its text, its byte offsets into the input as a half-open range, and its
// position. The defaulted == lets whole vectors be compared.
struct Expected {
  std::string text;
  std::size_t offset_from;
  std::size_t offset_to;
  std::size_t position;
  bool operator==(const Expected&) const = default;
};

// Lets gtest print mismatching tokens as "text" [from, to) @position.
std::ostream& operator<<(std::ostream& out, const Expected& t) {
  return out << '"' << t.text << "\" [" << t.offset_from << ", " << t.offset_to << ") @"
             << t.position;
}

// Drains a fresh stream of `text` into Expected values, checking that every token spans exactly
// one position.
std::vector<Expected> analyze(TextAnalyzer& analyzer, std::string_view text) {
  std::vector<Expected> out;
  analyzer.token_stream(text).process([&](const Token& token) {
    EXPECT_EQ(token.position_length, 1u);
    out.push_back({token.text, token.offset_from, token.offset_to, token.position});
  });
  return out;
}

struct Case {
  const char* name;
  const char* analyzer;
  std::string input;
  std::vector<Expected> expected;
};

// Concatenates n copies of s; n <= 0 gives an empty string.
std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

const std::vector<Case>& cases() {
  // Offsets count bytes of the input. In long_word_leaves_gap the 45 a's fill bytes 6 to 51, so
  // "word" starts at 52, and the dropped token still uses position 1, hence position 2. In
  // limit_counts_bytes each U+00E9 is two bytes, so 19 of them (38 bytes) stay and 20 of them (40
  // bytes) go. In ill_formed_utf8_separates, 0xFF, 0xC0 0xAF, 0xED 0xA0 0x80 and the lone final
  // 0xC3 each end a token.
  static const std::vector<Case> rows = {
      // default: simple tokenizer, remove-long 40, lower-caser.
      {"punctuation_splits", "default", "Hello, World!", {{"hello", 0, 5, 0}, {"world", 7, 12, 1}}},
      {"empty", "default", "", {}},
      {"only_separators", "default", " ,.-_! \n", {}},
      {"underscore_splits_digits_join",
       "default",
       "foo_bar 42x",
       {{"foo", 0, 3, 0}, {"bar", 4, 7, 1}, {"42x", 8, 11, 2}}},
      {"long_word_leaves_gap",
       "default",
       "short " + repeat("a", 45) + " word",
       {{"short", 0, 5, 0}, {"word", 52, 56, 2}}},
      {"limit_40_is_exclusive",
       "default",
       repeat("x", 39) + " " + repeat("y", 40) + " z",
       {{repeat("x", 39), 0, 39, 0}, {"z", 81, 82, 2}}},
      {"limit_counts_bytes",
       "default",
       repeat("\u00e9", 19) + " " + repeat("\u00e9", 20) + " end",
       {{repeat("\u00e9", 19), 0, 38, 0}, {"end", 80, 83, 2}}},
      {"accented_capital_keeps_source_offsets", "default", "\u00c9COLE", {{"\u00e9cole", 0, 6, 0}}},
      {"sharp_s_unchanged", "default", "Stra\u00dfe", {{"stra\u00dfe", 0, 7, 0}}},
      {"final_sigma_becomes_ordinary_sigma",
       "default",
       "\u039f\u0394\u039f\u03a3 \u03a3\u0391\u03a3",
       {{"\u03bf\u03b4\u03bf\u03c3", 0, 8, 0}, {"\u03c3\u03b1\u03c3", 9, 15, 1}}},
      {"dotted_capital_i_expands", "default", "\u0130stanbul", {{"i\u0307stanbul", 0, 9, 0}}},
      {"ascii_prefix_before_unicode", "default", "ABC\u00c9DE", {{"abc\u00e9de", 0, 7, 0}}},
      {"cyrillic",
       "default",
       "\u041f\u0440\u0438\u0432\u0435\u0442, \u043c\u0438\u0440",
       {{"\u043f\u0440\u0438\u0432\u0435\u0442", 0, 12, 0}, {"\u043c\u0438\u0440", 14, 20, 1}}},
      {"cjk_punctuation_splits",
       "default",
       "\u4f60\u597d\uff0c\u4e16\u754c",
       {{"\u4f60\u597d", 0, 6, 0}, {"\u4e16\u754c", 9, 15, 1}}},
      {"em_dash_splits",
       "default",
       "caf\u00e9\u2014cr\u00e8me",
       {{"caf\u00e9", 0, 5, 0}, {"cr\u00e8me", 8, 14, 1}}},
      {"emoji_splits", "default", "ok\U0001F44Dok", {{"ok", 0, 2, 0}, {"ok", 6, 8, 1}}},
      // Numbers beyond ASCII digits: Nd, No and Nl characters.
      {"unicode_numbers",
       "default",
       "\u0663\u0664 x\u00b2 \u216b",
       {{"\u0663\u0664", 0, 4, 0}, {"x\u00b2", 5, 8, 1}, {"\u217b", 9, 12, 2}}},
      {"no_break_space_splits", "default", "a\u00a0b", {{"a", 0, 1, 0}, {"b", 3, 4, 1}}},
      {"ill_formed_utf8_separates",
       "default",
       "ab\xff"
       "cd\xc0\xaf"
       "ef\xed\xa0\x80"
       "gh\xc3",
       {{"ab", 0, 2, 0}, {"cd", 3, 5, 1}, {"ef", 7, 9, 2}, {"gh", 12, 14, 3}}},

      {"stems_after_lowering", "en_stem", "Running jumps", {{"run", 0, 7, 0}, {"jump", 8, 13, 1}}},
      {"stem_keeps_gap",
       "en_stem",
       "cats " + repeat("b", 40) + " dogs",
       {{"cat", 0, 4, 0}, {"dog", 46, 50, 2}}},

      {"no_break_space_joins", "whitespace", "a\u00a0b c", {{"a\u00a0b", 0, 4, 0}, {"c", 5, 6, 1}}},
      {"ascii_whitespace_only",
       "whitespace",
       "\tHello,  World!\r\n",
       {{"Hello,", 1, 7, 0}, {"World!", 9, 15, 1}}},
      {"vertical_tab_is_not_a_separator",
       "whitespace",
       "a\vb\fc",
       {{"a\vb", 0, 3, 0}, {"c", 4, 5, 1}}},
      {"empty", "whitespace", "", {}},

      {"empty_gives_one_empty_token", "raw", "", {{"", 0, 0, 0}}},
      {"whole_text_unchanged", "raw", " Hello,  World ", {{" Hello,  World ", 0, 15, 0}}},
  };
  // Built once, on the first call, and shared by every later call.
  return rows;
}

TEST(AnalyzersTest, BuiltInAnalyzersProduceExpectedTokens) {
  // The registry hands out analyzers by name; the rows use default, en_stem, whitespace and raw.
  TokenizerManager manager = TokenizerManager::make_default();
  // One analyzer per name across all rows: a stream must start afresh even
  // though the analyzer reuses its token buffer.
  std::map<std::string, TextAnalyzer> analyzers;
  for (const Case& row : cases()) {
    SCOPED_TRACE(std::string(row.analyzer) + "/" + row.name);
    // The first row for a name creates its analyzer, and later rows with that name reuse it.
    auto it = analyzers.find(row.analyzer);
    if (it == analyzers.end()) {
      // ASSERT ends the test if the registry does not know the name.
      std::optional<TextAnalyzer> analyzer = manager.get(row.analyzer);
      ASSERT_TRUE(analyzer.has_value());
      it = analyzers.emplace(row.analyzer, std::move(*analyzer)).first;
    }
    // Compares the whole token sequence, so an extra, missing or reordered token fails the row.
    EXPECT_EQ(analyze(it->second, row.input), row.expected);
  }
}

// For each analyzer, "one" gives exactly one token. After that, next() returns null and advance()
// stays false instead of restarting.
TEST(AnalyzersTest, ExhaustedStreamStaysExhausted) {
  for (const char* name : {"raw", "default", "en_stem", "whitespace"}) {
    SCOPED_TRACE(name);
    // A fresh registry for each name, so no state carries over between analyzers.
    TextAnalyzer analyzer = *TokenizerManager::make_default().get(name);
    TokenStream& stream = analyzer.token_stream("one");
    ASSERT_NE(stream.next(), nullptr);
    EXPECT_EQ(stream.next(), nullptr);
    EXPECT_FALSE(stream.advance());
  }
}

}  // namespace
}  // namespace morvane
