/*
 * Checks the tokenizer's character helpers against ICU. classify_non_ascii is run on the UTF-8
 * form of every non-ASCII scalar value, and decode_utf8 is compared with U8_NEXT on random byte
 * strings of one to four bytes.
 */
#include "morvane/tokenizer/simple_tokenizer.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdio>
#include <random>
#include <vector>

#include "morvane/tokenizer/utf8_decoder.h"

namespace morvane {
namespace {

// Model: "Alphabetic or Numeric" read as ICU's Alphabetic property or a
// Numeric_Type other than None, over every non-ASCII scalar value in its
// UTF-8 form.
TEST(SimpleTokenizerTest, UnicodeClassMatchesIcuModel) {
  int mismatches = 0;
  for (UChar32 c = 0x80; c <= 0x10FFFF; ++c) {
    // Surrogates are not scalar values and have no UTF-8 form.
    if (U_IS_SURROGATE(c)) continue;
    const bool model = u_hasBinaryProperty(c, UCHAR_ALPHABETIC) ||
                       u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
    unsigned char utf8[4];
    int32_t length = 0;
    U8_APPEND_UNSAFE(utf8, length, c);
    const detail::CharClass ours =
        detail::classify_non_ascii(utf8, static_cast<std::size_t>(length));
    // Both the class and the byte length must match. Only the first five mismatches are reported,
    // but all of them are counted.
    if ((ours.alnum != model || ours.length != static_cast<std::uint32_t>(length)) &&
        ++mismatches <= 5) {
      ADD_FAILURE() << "U+" << std::hex << c;
    }
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(Utf8DecoderTest, AgreesWithIcuOnRandomBytes) {
  const unsigned seed = 20240611;
  // The seed is printed so that a failing sequence can be reproduced.
  std::printf("seed %u\n", seed);
  std::mt19937 rng(seed);
  // Bytes biased towards lead and continuation bytes to reach the edge cases.
  const unsigned char pool[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0,
                                0xBF, 0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xEC,
                                0xED, 0xEE, 0xEF, 0xF0, 0xF3, 0xF4, 0xF5, 0xFF};
  std::uniform_int_distribution<std::size_t> pick(0, sizeof pool - 1);
  std::uniform_int_distribution<int> length(1, 4);
  for (int i = 0; i < 200000; ++i) {
    unsigned char bytes[4];
    const int n = length(rng);
    for (int k = 0; k < n; ++k) bytes[k] = pool[pick(rng)];
    int32_t offset = 0;
    UChar32 icu;
    // U8_NEXT sets icu negative for an ill-formed sequence and advances offset by the number of
    // bytes it read.
    U8_NEXT(bytes, offset, n, icu);
    const detail::DecodedChar ours = detail::decode_utf8(bytes, static_cast<std::size_t>(n));
    // decode_utf8 signals an ill-formed sequence with length 0.
    if (icu < 0) {
      ASSERT_EQ(ours.length, 0u) << "byte " << std::hex << int(bytes[0]) << " n=" << n;
    } else {
      ASSERT_EQ(ours.length, static_cast<std::uint32_t>(offset));
      ASSERT_EQ(ours.code_point, static_cast<char32_t>(icu));
    }
  }
}

}  // namespace
}  // namespace morvane
