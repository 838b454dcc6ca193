// The UTF-8 codec: encoding and decoding at the length boundaries, lossy
// decoding of malformed input, and the validator agreeing with the decoder on
// seeded random bytes.
#include "morvane/common/utf8.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace morvane {
namespace {

TEST(Utf8Test, EncodeDecodeRoundTripsAtLengthBoundaries) {
  for (char32_t c : {0x00u, 0x7Fu, 0x80u, 0x7FFu, 0x800u, 0xD7FFu, 0xE000u, 0xFFFFu, 0x10000u,
                     0x10FFFFu}) {
    SCOPED_TRACE(static_cast<uint32_t>(c));
    std::array<uint8_t, 4> bytes;
    const size_t len = encode_utf8(c, bytes);
    EXPECT_EQ(len, c < 0x80 ? 1u : c < 0x800 ? 2u : c < 0x10000 ? 3u : 4u);
    const std::string text(reinterpret_cast<const char*>(bytes.data()), len);
    EXPECT_EQ(decode_utf8_lossy(text), std::vector<char32_t>{c});
    EXPECT_TRUE(is_valid_utf8(text));
  }
}

TEST(Utf8Test, DecodingReplacesMalformedBytes) {
  constexpr char32_t R = REPLACEMENT_CHARACTER;
  struct Row {
    const char* name;
    std::string bytes;
    std::vector<char32_t> expected;
  };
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

TEST(Utf8DeathTest, EncodingANonScalarValueStops) {
  std::array<uint8_t, 4> bytes;
  EXPECT_DEATH((void)encode_utf8(0xD800, bytes), "encode_utf8 of a non-scalar value");
  EXPECT_DEATH((void)encode_utf8(0x110000, bytes), "encode_utf8 of a non-scalar value");
}

// Random strings over bytes that often form sequences (ASCII, lead bytes of
// every length, continuation bytes): the validator's prefix ends exactly
// where the decoder first replaces a byte, and re-encoding the decoded valid
// prefix gives back its bytes.
TEST(Utf8Test, ValidatorAgreesWithTheDecoder) {
  const uint64_t seed = 8;
  std::printf("Utf8Test seed %llu\n", static_cast<unsigned long long>(seed));
  std::mt19937_64 rng(seed);
  static constexpr uint8_t BYTES[] = {'a',  0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF,
                                      0xC0, 0xC2, 0xDF, 0xE0, 0xED, 0xEF, 0xF0, 0xF4,
                                      0xF5, 0xFF};
  for (int round = 0; round < 20000; ++round) {
    std::string text(rng() % 12, '\0');
    for (char& c : text) c = static_cast<char>(BYTES[rng() % std::size(BYTES)]);
    SCOPED_TRACE("round " + std::to_string(round));
    const size_t valid = valid_utf8_prefix(text);
    const std::vector<char32_t> decoded = decode_utf8_lossy(text);
    std::string prefix;
    size_t consumed = 0;
    for (const char32_t c : decoded) {
      if (c == REPLACEMENT_CHARACTER) break;
      std::array<uint8_t, 4> bytes;
      const size_t len = encode_utf8(c, bytes);
      prefix.append(reinterpret_cast<const char*>(bytes.data()), len);
      consumed += len;
    }
    ASSERT_EQ(consumed, valid);
    ASSERT_EQ(prefix, text.substr(0, valid));
    ASSERT_EQ(is_valid_utf8(text), valid == text.size());
  }
}

}  // namespace
}  // namespace morvane
