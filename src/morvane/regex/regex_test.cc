// Regex as a whole: what simple patterns accept, each refusal text, the
// compiled-size and state limits, and hostile patterns that must be refused
// (or handled) without crash, hang or unbounded memory.
#include "morvane/regex/regex.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "morvane/regex/compiler.h"
#include "morvane/regex/parser.h"

namespace morvane::regex {
namespace {

std::string repeat(const std::string& s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// If creation fails, the failure is recorded and the pattern "" is used instead, which matches
// only the empty string, so the remaining checks still run.
Regex must_compile(const std::string& pattern) {
  auto regex = Regex::create(pattern);
  EXPECT_TRUE(regex) << pattern << ": " << regex.error().message();
  if (!regex) return *Regex::create("");
  return std::move(regex).value();
}

struct MatchCase {
  const char* pattern;
  std::vector<std::string> accepted;
  std::vector<std::string> rejected;
};

// Each pattern must accept every listed string and reject every other listed one. Matching is
// always against the whole string, never a substring.
TEST(RegexTest, MatchesWholeKeysOnly) {
  const std::vector<MatchCase> cases = {
      {"", {""}, {"a", " "}},
      {"abc", {"abc"}, {"ab", "abcd", "xabc", ""}},
      {"a.c", {"abc", "a😀c", "aéc"}, {"ac", "a\nc", "abbc"}},
      {"(?s)a.c", {"a\nc"}, {"ac"}},
      {"colou?r", {"color", "colour"}, {"colouur"}},
      {"(ab|cd)*", {"", "ab", "cdab", "abcdab"}, {"a", "abc"}},
      {"x{2,3}", {"xx", "xxx"}, {"x", "xxxx"}},
      {"x{2,}", {"xx", "xxxxxxx"}, {"x"}},
      {"[a-c]+é", {"abcé", "cé"}, {"é", "dé", "abce"}},
      {"[^a]", {"b", "é", "😀", "\n"}, {"a", "", "bb"}},
      {"(?i)straße", {"STRAßE", "Straße", "STRA\u1E9EE"}, {"STRASSE", "strasse"}},
      {"(?i)k", {"k", "K", "\u212A"}, {"j"}},
      {"\\d+", {"123", "\u0661\u0662"}, {"12a", ""}},
      {"\\p{Greek}+", {"αβγ"}, {"abc"}},
      {"[\\x{1F600}-\\x{1F64F}]", {"😀", "🙏"}, {"☺"}},
      {"[^\\x00-\\x{10FFFF}]", {}, {"", "a"}},
      {"a[^\\x00-\\x{10FFFF}]?b", {"ab"}, {"axb"}},
      {"((a*)*)*b", {"b", "aaab"}, {"aaa"}},
      {"(?:a|)+", {"", "aaa"}, {"b"}},
      {"a{0}b", {"b"}, {"ab"}},
  };
  // Each case creates its own Regex, so one failing pattern does not affect the others.
  for (const MatchCase& c : cases) {
    SCOPED_TRACE(c.pattern);
    const Regex regex = must_compile(c.pattern);
    for (const std::string& s : c.accepted) EXPECT_TRUE(regex.matches(s)) << s;
    for (const std::string& s : c.rejected) EXPECT_FALSE(regex.matches(s)) << s;
  }
}

TEST(RegexTest, RejectsBytesThatAreNotUtf8OfTheClass) {
  // The automaton is built on UTF-8 byte sequences, so even "match anything" accepts only valid
  // UTF-8.
  const Regex regex = must_compile("(?s).*");
  EXPECT_TRUE(regex.matches("any text ☺"));
  EXPECT_FALSE(regex.matches("\xFF"));
  EXPECT_FALSE(regex.matches("\xC0\x80"));          // overlong NUL
  EXPECT_FALSE(regex.matches("\xED\xA0\x80"));      // a surrogate
  EXPECT_FALSE(regex.matches("\xF4\x90\x80\x80"));  // above U+10FFFF
  EXPECT_FALSE(regex.matches("\xE2\x98"));          // truncated
}

struct RefusalCase {
  std::string pattern;
  RegexErrorKind kind;
  std::string message;
};

// Each refusal is checked by both kind and exact text, and only the first refusal in pattern order
// is reported.
TEST(RegexTest, RefusesWithTheExactTexts) {
  const std::string lazy = "Lazy reptition operators such as '+?' are not allowed.";
  const std::string empty = "Empty match operators are not allowed (hopefully temporary).";
  const std::string bytes = "Byte literals are not allowed.";
  const std::vector<RefusalCase> cases = {
      {"a+?", RegexErrorKind::LazyRepetition, lazy},
      {"a*?", RegexErrorKind::LazyRepetition, lazy},
      {"a??", RegexErrorKind::LazyRepetition, lazy},
      {"a{1,3}?", RegexErrorKind::LazyRepetition, lazy},
      {"(x(a+?)){0}", RegexErrorKind::LazyRepetition, lazy},
      {"^a", RegexErrorKind::EmptyMatch, empty},
      {"a$", RegexErrorKind::EmptyMatch, empty},
      {"\\Aa", RegexErrorKind::EmptyMatch, empty},
      {"a\\z", RegexErrorKind::EmptyMatch, empty},
      {"\\bword\\b", RegexErrorKind::EmptyMatch, empty},
      {"a\\Bb", RegexErrorKind::EmptyMatch, empty},
      {"(?-u)\\xFF", RegexErrorKind::ByteLiteral, bytes},
      {"(?-u).", RegexErrorKind::ByteLiteral, bytes},
      {"(?-u)[^a]", RegexErrorKind::ByteLiteral, bytes},
      {"(?-u)\\W", RegexErrorKind::ByteLiteral, bytes},
      // The first refusal in pattern order wins.
      {"a+?^", RegexErrorKind::LazyRepetition, lazy},
      {"^a+?", RegexErrorKind::EmptyMatch, empty},
      // Parse errors carry the parser's message.
      {"a(b", RegexErrorKind::Syntax, "regex parse error: unclosed group at offset 1"},
      {"[a-", RegexErrorKind::Syntax, "regex parse error: unclosed character class at offset 0"},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.pattern);
    auto regex = Regex::create(c.pattern);
    ASSERT_FALSE(regex);
    EXPECT_EQ(regex.error().kind(), c.kind);
    EXPECT_EQ(regex.error().to_string(), c.message);
  }
  // Patterns never produce this kind, so its text is checked through the factory directly.
  EXPECT_EQ(RegexError::word_boundary().to_string(), "Word boundary operators are not allowed.");
  // Non-Unicode mode itself is fine while everything stays ASCII.
  EXPECT_TRUE(must_compile("(?-u)a\\w[b-c]").matches("a_c"));
}

TEST(RegexTest, StateLimitIsOneThousandStatesIncludingTheDeadOne) {
  const std::string states = "Compiled regex exceeds size limit of 1000 states";
  // a{n} needs n + 1 states (0 to n bytes read) plus the dead state.
  const Regex fits = must_compile("a{998}");
  // 999 live states (0 to 998 bytes read) plus the dead state reach exactly STATE_LIMIT.
  EXPECT_EQ(fits.num_states(), 1000u);
  EXPECT_TRUE(fits.matches(std::string(998, 'a')));
  EXPECT_FALSE(fits.matches(std::string(997, 'a')));
  auto too_many = Regex::create("a{999}");
  ASSERT_FALSE(too_many);
  EXPECT_EQ(too_many.error().kind(), RegexErrorKind::TooManyStates);
  EXPECT_EQ(too_many.error().to_string(), states);
  // "the 10th character from the end is a" needs 2^10 subset states.
  EXPECT_TRUE(Regex::create("[ab]*a[ab]{8}"));
  auto exponential = Regex::create("[ab]*a[ab]{9}");
  ASSERT_FALSE(exponential);
  EXPECT_EQ(exponential.error().to_string(), states);
}

// The program is 24 bytes per instruction, so 436906 instructions are allowed.
TEST(RegexTest, CompiledSizeLimitIsCheckedWhileCompiling) {
  const std::string size = "Compiled regex exceeds size limit of 10485760 bytes";
  // 10485760 / 24 = 436906 instructions: a{1000}{436} needs 436000 ranges and
  // a match, a{1000}{437} one thousand more than allowed.
  auto within_size = Regex::create("(a{1000}){436}");
  ASSERT_FALSE(within_size);
  EXPECT_EQ(within_size.error().to_string(), "Compiled regex exceeds size limit of 1000 states");
  for (const char* pattern : {"(a{1000}){437}", "(a{1000}){1000}", "((a{1000}){1000}){1000}",
                              "\\w{1000}", "(?i)\\p{L}{1000}", "(.{1000}){1000}"}) {
    SCOPED_TRACE(pattern);
    auto regex = Regex::create(pattern);
    ASSERT_FALSE(regex);
    EXPECT_EQ(regex.error().kind(), RegexErrorKind::CompiledTooBig);
    EXPECT_EQ(regex.error().to_string(), size);
  }
  // Very long patterns are refused by the parser before their tree grows.
  auto long_pattern = Regex::create(std::string(440000, 'a'));
  ASSERT_FALSE(long_pattern);
  EXPECT_EQ(long_pattern.error().to_string(), size);
  auto program = compile(*parse("(a{1000}){436}"));
  ASSERT_TRUE(program);
  // 436000 Range instructions plus one Match, just under the 436906 allowed.
  EXPECT_EQ(program->size(), 436001u);
}

// Each pattern must either compile within STATE_LIMIT states or fail with a message. Which refusal
// is given is not checked, only that creation ends.
TEST(RegexTest, HostilePatternsAreRefusedOrHandled) {
  std::string long_alternation;
  for (int i = 0; i < 5000; ++i) {
    if (i > 0) long_alternation += '|';
    long_alternation += "w" + std::to_string(i);
  }
  // Fifty thousand empty groups inside a bounded repetition test empty bodies at size.
  std::string many_empty_groups = "(x" + repeat("()", 50000) + "){1000}";
  const std::vector<std::string> patterns = {
      repeat("(", 100000),
      repeat("(", 250) + repeat(")", 250) + repeat("*", 300),
      "a" + repeat("*", 100000),
      "(((a*)*)*)*" + repeat("(a*)*", 200),
      "(?:a?){1000}a{1000}",
      "(x+x+)+y",
      long_alternation,
      many_empty_groups,
      "(){1000}{1000}{1000}",
      "((){1000}){1000}",
      "[\\s\\S]{1000}",
      "(?i)(\\w|\\d|\\s|\\pL){50}",
      "(a|b|c|d|e|f|g|h)*(a|b)(a|b|c|d|e|f|g|h){12}",
      "\\p{Any}*\\p{Greek}\\p{Any}{20}",
      repeat("[[:alpha:]\\pL\\d]?", 1000),
  };
  for (const std::string& pattern : patterns) {
    SCOPED_TRACE(pattern.substr(0, 60));
    auto regex = Regex::create(pattern);
    if (regex) {
      EXPECT_LE(regex->num_states(), 1000u);
    } else {
      EXPECT_NE(regex.error().message(), "");
    }
  }
  // Loops of empty-matching bodies terminate and match what they should.
  EXPECT_TRUE(must_compile("(a*)*b(()*)*").matches("aab"));
  // Three nested repetitions of an empty group must still finish and accept the empty string.
  EXPECT_TRUE(must_compile("(){1000}{1000}{1000}").matches(""));
}

// A state obtained from the copy is valid in the original because both read the same DFA.
TEST(RegexTest, CopiesShareTheTables) {
  const Regex a = must_compile("ab+");
  const Regex b = a;  // NOLINT(performance-unnecessary-copy-initialization)
  Regex::State s = b.start();
  for (char c : std::string("abb")) s = b.accept(s, static_cast<uint8_t>(c));
  EXPECT_TRUE(a.is_match(s));
  EXPECT_EQ(a.pattern(), "ab+");
  // No string starting with b matches ab+, so the first byte already leads to the dead state.
  EXPECT_FALSE(b.may_match(b.accept(b.start(), 'b')));
}

}  // namespace
}  // namespace morvane::regex
