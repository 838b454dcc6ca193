/*
 * Table tests for debug_quote's escaping and for is_valid_utf8. The UTF-8 tests require
 * well-formed sequences of one to four bytes to be accepted, and overlong forms, surrogates, code
 * points above U+10FFFF, truncated sequences and stray continuation bytes to be rejected.
 */
#include "morvane/common/debug_text.h"

#include <gtest/gtest.h>

#include "morvane/common/utf8.h"

namespace morvane {
namespace {

TEST(DebugTextTest, QuotesAndEscapes) {
  struct Row {
    std::string input;
    const char* expected;
  };
  // The NUL row is built with an explicit length of 6 because a C string would end at the first
  // \0. The valid two-byte é passes through unchanged, while the lone 0xFF is escaped.
  const Row rows[] = {
      {"/home/u/vesk", R"("/home/u/vesk")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"tab\there\nnl", R"("tab\there\nnl")"},
      {std::string("nul\0x\x01", 6), R"("nul\0x\u{1}")"},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},
      {"bad\xFFtail", R"("bad\xFFtail")"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.expected);
    EXPECT_EQ(debug_quote(row.input), row.expected);
  }
}

TEST(Utf8Test, AcceptsExactlyWellFormedSequences) {
  struct Row {
    const char* name;
    std::string bytes;
    bool valid;
  };
  // The overlong, surrogate and above-U+10FFFF rows all use lead and continuation bytes of valid
  // shape, so only the decoded value can make them invalid.
  const Row rows[] = {
      {"ascii longer than a word", "hello, world, hello", true},
      {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true},
      {"largest code point", "\xF4\x8F\xBF\xBF", true},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false},
      {"overlong slash", "\xC0\xAF", false},
      {"overlong three bytes", "\xE0\x80\xAF", false},
      {"surrogate", "\xED\xA0\x80", false},
      {"truncated after ascii run", "abcdefgh\xE2\x82", false},
      {"stray continuation", "abc\x80", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(is_valid_utf8(row.bytes), row.valid);
  }
}

}  // namespace
}  // namespace morvane
