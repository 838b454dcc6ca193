// The parser: each syntax element's tree, Unicode classes and case folding,
// each syntax error with its offset, and the nesting and repetition limits.
#include "morvane/regex/parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace morvane::regex {
namespace {

// Renders either the tree or "error: " plus the message, so a wrong parse and an unexpected error
// both show up in one string comparison.
std::string tree_of(const std::string& pattern) {
  auto hir = parse(pattern);
  if (!hir) return "error: " + hir.error().message();
  return hir->to_string();
}

struct TreeCase {
  const char* pattern;
  const char* tree;
};

TEST(ParserTest, BuildsTheTreeOfEachSyntaxElement) {
  // Renderings use hexadecimal code points, so lit(61) is 'a'. Dot leaves out A (newline) and the
  // surrogates. "(?-u)\w" stays cls because it is ASCII only, and "(?-u)(?i)k" folds by ASCII
  // alone, so no 212A. In "(?i)a(?-i)a" the second flag group opens no Frame, so the flag change
  // reaches the end of the pattern while the first 'a' stays folded.
  const std::vector<TreeCase> cases = {
      {"", "empty"},
      {"a", "lit(61)"},
      {"ab", "cat(lit(61) lit(62))"},
      {"a|b|", "alt(lit(61) lit(62) empty)"},
      {"a*b+c?", "cat(rep{0,}(lit(61)) rep{1,}(lit(62)) rep{0,1}(lit(63)))"},
      {"a{3}b{2,}c{0,4}", "cat(rep{3,3}(lit(61)) rep{2,}(lit(62)) rep{0,4}(lit(63)))"},
      {"a*?b+?c??d{1,2}?",
       "cat(rep?{0,}(lit(61)) rep?{1,}(lit(62)) rep?{0,1}(lit(63)) rep?{1,2}(lit(64)))"},
      {"a**", "rep{0,}(rep{0,}(lit(61)))"},
      {"(a)(?:b)", "cat(group1(lit(61)) group(lit(62)))"},
      {"(?P<x>a)(b)(?<y>c)", "cat(group1<x>(lit(61)) group2(lit(62)) group3<y>(lit(63)))"},
      {"(a|)", "group1(alt(lit(61) empty))"},
      {"()", "group1(empty)"},
      // Escapes.
      {"\\n\\t\\r\\f\\v\\a", "cat(lit(A) lit(9) lit(D) lit(C) lit(B) lit(7))"},
      {"\\x41\\x{1F600}\\u00e9\\u{10FFFF}\\U0001F600",
       "cat(lit(41) lit(1F600) lit(E9) lit(10FFFF) lit(1F600))"},
      {"\\.\\*\\(\\)\\[\\]\\{\\}\\|\\\\\\^\\$\\#\\&\\-\\~\\?\\+",
       "cat(lit(2E) lit(2A) lit(28) lit(29) lit(5B) lit(5D) lit(7B) lit(7D) lit(7C) lit(5C) "
       "lit(5E) lit(24) lit(23) lit(26) lit(2D) lit(7E) lit(3F) lit(2B))"},
      {"é😀", "cat(lit(E9) lit(1F600))"},
      {"a}", "cat(lit(61) lit(7D))"},
      // Dot.
      {".", "cls(0-9 B-D7FF E000-10FFFF)"},
      {"(?s).", "cls(0-D7FF E000-10FFFF)"},
      // Bracket classes.
      {"[a-cx]", "cls(61-63 78)"},
      {"[]a]", "cls(5D 61)"},
      {"[a-]", "cls(2D 61)"},
      {"[-a]", "cls(2D 61)"},
      {"[a[x-z]]", "cls(61 78-7A)"},
      {"[^a]", "cls(0-60 62-D7FF E000-10FFFF)"},
      {"[^\\x00-\\x{10FFFF}]", "cls()"},
      {"[\\x41-\\x43\\n]", "cls(A 41-43)"},
      {"[[:digit:]x]", "cls(30-39 78)"},
      {"[[:^alpha:]]", "cls(0-40 5B-60 7B-D7FF E000-10FFFF)"},
      {"[é-ë]", "cls(E9-EB)"},
      // Case-insensitivity: literals and classes take their simple case
      // foldings; flags are scoped to their group.
      {"(?i)k", "cls(4B 6B 212A)"},
      {"(?i)1", "lit(31)"},
      {"(?i)a(?-i)a", "cat(cls(41 61) lit(61))"},
      {"(?i:a)a", "cat(group(cls(41 61)) lit(61))"},
      {"((?i)a)a", "cat(group1(cls(41 61)) lit(61))"},
      {"(?i)[a-b]", "cls(41-42 61-62)"},
      {"(?i)[^a]", "cls(0-40 42-60 62-D7FF E000-10FFFF)"},
      {"(?i)é", "cls(C9 E9)"},
      {"(?is).", "cls(0-D7FF E000-10FFFF)"},
      // Assertions and byte mode stay in the tree for the compiler to refuse.
      {"^\\A\\z\\b\\B$",
       "cat(assert(^) assert(\\A) assert(\\z) assert(\\b) assert(\\B) assert($))"},
      {"(?-u)\\xFF\\x41", "cat(byte(FF) lit(41))"},
      {"(?-u).", "bytes(0-9 B-FF)"},
      {"(?-u)\\w", "cls(30-39 41-5A 5F 61-7A)"},
      {"(?-u)\\D", "bytes(0-2F 3A-FF)"},
      {"(?-u)(?i)k", "cls(4B 6B)"},
      {"(?-u)[^a]", "bytes(0-60 62-FF)"},
      {"(?u)\\x{FF}", "lit(FF)"},
  };
  for (const TreeCase& c : cases) {
    // Each case is labeled with its pattern, and EXPECT_EQ lets the loop go on to report every
    // failing case.
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(tree_of(c.pattern), c.tree);
  }
}

// Each member must be in the parsed class and each non-member must be absent. This checks large
// classes without spelling out their ranges.
struct MembershipCase {
  const char* pattern;
  std::vector<uint32_t> members;
  std::vector<uint32_t> non_members;
};

// Large Unicode classes, checked by sample members rather than spelled out.
TEST(ParserTest, UnicodeClassesHaveTheirUnicodeMeaning) {
  // Samples include code points beyond ASCII, so a class that lost its Unicode meaning, folding or
  // negation would fail here.
  const std::vector<MembershipCase> cases = {
      {"\\d", {'0', '9', 0x0660, 0xFF10}, {'a', 0x00B2, 0x2160}},
      {"\\D", {'a', 0x00B2}, {'0', 0x0660}},
      {"\\w", {'a', 'Z', '_', '7', 0xE9, 0x0301, 0x4E00, 0x200D}, {' ', '-', 0x1F600}},
      {"\\W", {' ', '-', 0x1F600}, {'a', 0x4E00}},
      {"\\s", {' ', '\t', '\n', 0x0B, 0x85, 0xA0, 0x2028, 0x3000}, {'a', 0x200B}},
      {"\\S", {'a'}, {' ', 0x3000}},
      {"\\pL", {'a', 0xE9, 0x03B1, 0x4E00}, {'1', ' ', 0x1F600}},
      {"\\PL", {'1', 0x1F600}, {'a', 0x03B1}},
      {"\\p{Lu}", {'A', 0x0391}, {'a', 0x03B1}},
      {"\\p{Uppercase_Letter}", {'A'}, {'a'}},
      {"\\p{Greek}", {0x03B1, 0x0391, 0x1F00}, {'a', 0x0430}},
      {"\\p{Script=Cyrillic}", {0x0430}, {'a', 0x03B1}},
      {"\\p{^Greek}", {'a'}, {0x03B1}},
      {"\\P{Greek}", {'a'}, {0x03B1}},
      {"\\p{White_Space}", {' ', 0x3000}, {'a'}},
      {"\\p{Emoji}", {0x1F600}, {'a'}},
      {"[\\p{Greek}\\d]", {0x03B1, '5'}, {'a'}},
      {"[^\\p{Greek}\\d]", {'a'}, {0x03B1, '5'}},
      {"(?i)\\p{Lu}", {'A', 'a', 0x03B1}, {'1'}},
      {"(?i)[k]", {'k', 'K', 0x212A}, {'j'}},
      {"(?i)ς", {0x03C2, 0x03C3, 0x03A3}, {0x03C4}},
      {"[^\\s\\d]", {'a'}, {' ', '5'}},
  };
  for (const MembershipCase& c : cases) {
    SCOPED_TRACE(c.pattern);
    auto hir = parse(c.pattern);
    ASSERT_TRUE(hir) << hir.error().message();
    // Each pattern must parse to a single class node. The rendering is cut to 200 characters
    // because Unicode class ranges are long.
    ASSERT_EQ(hir->kind, HirKind::Class) << hir->to_string().substr(0, 200);
    for (uint32_t cp : c.members) EXPECT_TRUE(hir->set.contains(cp)) << std::hex << cp;
    for (uint32_t cp : c.non_members) EXPECT_FALSE(hir->set.contains(cp)) << std::hex << cp;
    // Classes hold scalar values only.
    EXPECT_FALSE(hir->set.contains(0xD800));
    EXPECT_FALSE(hir->set.contains(0xDFFF));
  }
}

struct ErrorCase {
  // A std::string, so patterns can hold bytes that are not valid UTF-8.
  std::string pattern;
  const char* message;
};

TEST(ParserTest, ReportsEachSyntaxErrorWithItsOffset) {
  // Offsets are byte offsets, usually of the construct's start; a bad digit or character reports
  // its own position. For invalid UTF-8 the offset is the length of the valid prefix: in
  // "\xE9t\xE9" the lead byte E9 is followed by 't', not a continuation byte, so the offset is 0.
  const std::vector<ErrorCase> cases = {
      {"(a", "regex parse error: unclosed group at offset 0"},
      {"a(b(c)", "regex parse error: unclosed group at offset 1"},
      {"a)", "regex parse error: unopened group at offset 1"},
      {"[a", "regex parse error: unclosed character class at offset 0"},
      {"[]", "regex parse error: unclosed character class at offset 0"},
      {"*a", "regex parse error: repetition operator missing expression at offset 0"},
      {"a|+", "regex parse error: repetition operator missing expression at offset 2"},
      {"(?i)*", "regex parse error: repetition operator missing expression at offset 4"},
      {"a{1001}", "regex parse error: repetition count exceeds the limit of 1000 at offset 2"},
      {"a{2,99999999999999999999}",
       "regex parse error: repetition count exceeds the limit of 1000 at offset 4"},
      {"a{3,2}", "regex parse error: invalid counted repetition range at offset 1"},
      {"a{", "regex parse error: unclosed counted repetition at offset 1"},
      {"a{2", "regex parse error: unclosed counted repetition at offset 1"},
      {"a{x}", "regex parse error: invalid counted repetition at offset 2"},
      {"a{,3}", "regex parse error: invalid counted repetition at offset 2"},
      {"a{2x}", "regex parse error: invalid counted repetition at offset 3"},
      {"[z-a]", "regex parse error: invalid character class range at offset 1"},
      {"[a-\\d]", "regex parse error: invalid character class range at offset 1"},
      {"[a&&b]", "regex parse error: character class set operations are not supported at offset 2"},
      {"[a~~b]", "regex parse error: character class set operations are not supported at offset 2"},
      {"[[:foo:]]", "regex parse error: unrecognized POSIX class at offset 1"},
      {"\\", "regex parse error: incomplete escape sequence at offset 0"},
      {"a\\q", "regex parse error: unrecognized escape sequence at offset 1"},
      {"\\1", "regex parse error: backreferences are not supported at offset 0"},
      {"[\\b]", "regex parse error: assertion escape in a character class at offset 1"},
      {"\\xZZ", "regex parse error: invalid hexadecimal digit at offset 2"},
      {"\\x4", "regex parse error: incomplete hexadecimal escape at offset 0"},
      {"\\x{}", "regex parse error: empty hexadecimal escape at offset 0"},
      {"\\x{41", "regex parse error: unclosed hexadecimal escape at offset 0"},
      {"\\x{123456789}", "regex parse error: hexadecimal escape too long at offset 0"},
      {"\\x{110000}", "regex parse error: invalid Unicode scalar value at offset 0"},
      {"\\uD800", "regex parse error: invalid Unicode scalar value at offset 0"},
      {"\\p{Nope}", "regex parse error: unrecognized Unicode property name at offset 0"},
      {"\\p{L", "regex parse error: unclosed Unicode property class at offset 0"},
      {"\\p{[a-z]}", "regex parse error: unrecognized Unicode property name at offset 0"},
      {"\\p1", "regex parse error: invalid Unicode property class at offset 0"},
      {"(?-u)\\pL", "regex parse error: Unicode property class in non-Unicode mode at offset 5"},
      {"(?-u)[é]", "regex parse error: non-ASCII character in a byte class at offset 6"},
      {"(?=a)", "regex parse error: look-around is not supported at offset 0"},
      {"(?<!a)", "regex parse error: look-around is not supported at offset 0"},
      {"(?m)a", "regex parse error: unsupported flag 'm' at offset 2"},
      {"(?x:a)", "regex parse error: unsupported flag 'x' at offset 2"},
      {"(?)", "regex parse error: empty flag group at offset 0"},
      {"(?i-)", "regex parse error: flag negation without a flag at offset 3"},
      {"(?i--s)", "regex parse error: repeated negation in flags at offset 4"},
      {"(?i", "regex parse error: unclosed group at offset 0"},
      {"(?P<1a>x)", "regex parse error: invalid capture group name at offset 4"},
      {"(?P<>x)", "regex parse error: empty capture group name at offset 4"},
      {"(?P<ab", "regex parse error: unclosed capture group name at offset 4"},
      {"(?P<a>x)(?P<a>y)", "regex parse error: duplicate capture group name at offset 12"},
      {std::string("a\xFF"), "regex parse error: invalid UTF-8 at offset 1"},
      {std::string("\xE9t\xE9"), "regex parse error: invalid UTF-8 at offset 0"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.pattern);
    auto hir = parse(c.pattern);
    // If a pattern parses by mistake, its tree is printed before the test stops.
    ASSERT_FALSE(hir) << hir->to_string();
    // Every case here is a Syntax error; none is big enough to be refused as CompiledTooBig.
    EXPECT_EQ(hir.error().kind(), RegexErrorKind::Syntax);
    EXPECT_EQ(hir.error().message(), c.message);
  }
}

// Concatenates n copies of s to build long nested patterns.
std::string repeat(const std::string& s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

TEST(ParserTest, NestingLimitCoversGroupsClassesAndStackedRepetitions) {
  const std::string limit_error = "regex parse error: nesting limit of 250 exceeded at offset ";
  struct Case {
    std::string pattern;
    // An empty string marks a case that must parse.
    std::string expected_error;  // empty: parses
  };
  // The boundary pairs show 250 levels parse and 251 fail. For groups and brackets the 251st
  // opener sits at offset 250, and for stacked stars the 251st star after 'a' sits at offset 251.
  // Non-capturing groups count the same as capturing ones.
  const std::vector<Case> cases = {
      {repeat("(", 250) + "a" + repeat(")", 250), ""},
      {repeat("(", 251) + "a" + repeat(")", 251), limit_error + "250"},
      {repeat("(?:", 250) + "a" + repeat(")", 250), ""},
      {repeat("[", 250) + "a" + repeat("]", 250), ""},
      {repeat("[", 251) + "a" + repeat("]", 251), limit_error + "250"},
      {"a" + repeat("*", 250), ""},
      {"a" + repeat("*", 251), limit_error + "251"},
      // Groups around stacked repetitions add up.
      {"(" + std::string("a") + repeat("*", 250) + ")", limit_error + "252"},
      // Level k from the inside: the group nests 2k deep, its star 2k + 1;
      // the 125th star, at offset 390 + 249, is the 251st level.
      {repeat("(a*", 130) + repeat(")*", 130), limit_error + "639"},
      // Hostile sizes fail fast at the limit instead of recursing.
      {repeat("(", 100000), limit_error + "250"},
      {repeat("[", 100000), limit_error + "250"},
      {"a" + repeat("+", 100000), limit_error + "251"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern.substr(0, 40));
    auto hir = parse(c.pattern);
    if (c.expected_error.empty()) {
      EXPECT_TRUE(hir) << hir.error().message();
    } else {
      ASSERT_FALSE(hir);
      // Compared in full, so both the limit in the message and the exact offset are checked.
      EXPECT_EQ(hir.error().message(), c.expected_error);
    }
  }
}

TEST(ParserTest, RepetitionBoundsUpToTheLimitParse) {
  // Bounds of exactly REPETITION_LIMIT are accepted; the error cases show 1001 is refused.
  EXPECT_EQ(tree_of("a{1000}"), "rep{1000,1000}(lit(61))");
  EXPECT_EQ(tree_of("a{0,1000}"), "rep{0,1000}(lit(61))");
  EXPECT_EQ(tree_of("a{1000,}"), "rep{1000,}(lit(61))");
  // `{0}` is allowed and keeps its child, as rep{0,0}.
  EXPECT_EQ(tree_of("a{0}"), "rep{0,0}(lit(61))");
}

}  // namespace
}  // namespace morvane::regex
