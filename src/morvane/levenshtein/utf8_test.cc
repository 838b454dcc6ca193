/*
 * Tests the UTF-8 helpers in two ways. Encoding and then decoding each scalar at a sequence-length
 * boundary must give it back. Malformed byte strings must decode with each bad piece read as
 * U+FFFD.
 */
#include "morvane/levenshtein/utf8.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace morvane::levenshtein {
namespace {

TEST(Utf8Test, EncodeDecodeRoundTripsAtLengthBoundaries) {
  // These are the first and last scalars of each encoded length, plus both sides of the surrogate
  // gap (D7FF, E000).
  for (char32_t c : {0x00u, 0x7Fu, 0x80u, 0x7FFu, 0x800u, 0xD7FFu, 0xE000u, 0xFFFFu, 0x10000u,
                     0x10FFFFu}) {
    SCOPED_TRACE(static_cast<uint32_t>(c));
    std::array<uint8_t, 4> bytes;
    const int len = encode_utf8(c, bytes);
    EXPECT_EQ(len, c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4);
    const std::string text(reinterpret_cast<const char*>(bytes.data()), static_cast<size_t>(len));
    EXPECT_EQ(decode_utf8_lossy(text), std::vector<char32_t>{c});
  }
}

TEST(Utf8Test, DecodingReplacesMalformedBytes) {
  constexpr char32_t R = REPLACEMENT_CHARACTER;
  struct Row {
    const char* name;
    std::string bytes;
    std::vector<char32_t> expected;
  };
  // For the overlong, surrogate and above-maximum rows, the lead byte's sequence is rejected. Each
  // following continuation byte then cannot start a sequence, so each byte yields its own U+FFFD.
  const std::vector<Row> rows = {
      {"mixed valid", "a\xC3\xA9\xF0\x9F\x98\x80", {U'a', 0xE9, 0x1F600}},
      {"stray continuation", "a\x80" "b", {U'a', R, U'b'}},
      {"truncated at the end", "a\xF0\x9F\x98", {U'a', R}},
      {"truncated before ASCII", "\xC3" "a", {R, U'a'}},
      {"overlong three-byte", "\xE0\x80\xAF", {R, R, R}},
      {"surrogate", "\xED\xA0\x80", {R, R, R}},
      {"above U+10FFFF", "\xF4\x90\x80\x80", {R, R, R, R}},
      {"invalid leads", "\xC0\xF5\xFF", {R, R, R}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(decode_utf8_lossy(row.bytes), row.expected);
  }
}

}  // namespace
}  // namespace morvane::levenshtein
