#include "morvane/tokenizer/lower_caser.h"

#include <gtest/gtest.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <string>

namespace morvane {
namespace {

// Model: ICU's UTF-16 full lower-casing in the root locale of one character
// on its own, so that no context rule can apply.
std::string model_lower(UChar32 c) {
  UChar in[2];
  int32_t in_length = 0;
  U16_APPEND_UNSAFE(in, in_length, c);
  UChar out[8];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t out_length = u_strToLower(out, 8, in, in_length, "", &status);
  EXPECT_TRUE(U_SUCCESS(status));
  std::string utf8;
  for (int32_t i = 0; i < out_length;) {
    UChar32 d;
    U16_NEXT(out, i, out_length, d);
    char buffer[4];
    int32_t n = 0;
    U8_APPEND_UNSAFE(buffer, n, d);
    utf8.append(buffer, static_cast<std::size_t>(n));
  }
  return utf8;
}

TEST(LowerCaserTest, EveryCharacterGetsItsFullMappingAlone) {
  detail::LowerCaserScratch scratch;
  int mismatches = 0;
  for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
    if (U_IS_SURROGATE(c)) continue;
    char buffer[4];
    int32_t n = 0;
    U8_APPEND_UNSAFE(buffer, n, c);
    // Between two capitals, so that a context-sensitive mapping would differ.
    std::string text("A");
    text.append(buffer, static_cast<std::size_t>(n)).append("\u03a3");
    detail::lower_case(text, scratch);
    std::string expected("a");
    expected.append(model_lower(c)).append("\u03c3");
    if (text != expected && ++mismatches <= 5) ADD_FAILURE() << "U+" << std::hex << c;
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(LowerCaserTest, RepeatsAndCacheCollisionsMapCorrectly) {
  struct Row {
    const char* name;
    std::string input;
    std::string expected;
  };
  const Row rows[] = {
      {"repeated_expanding_mapping", "\u0130\u0130", "i\u0307i\u0307"},
      // U+0100 and U+0200 share a cache slot.
      {"colliding_characters", "\u0100\u0200\u0100\u0200", "\u0101\u0201\u0101\u0201"},
      {"repeated_sigma", "\u03a3\u03a3", "\u03c3\u03c3"},
      {"supplementary", "\U00010400\U0001F600", "\U00010428\U0001F600"},
      {"ill_formed_bytes_pass_through",
       "AB\xff\xc3"
       "C\xe2\x82",
       "ab\xff\xc3"
       "c\xe2\x82"},
  };
  // One scratch for all rows, as a tokenizer keeps it across tokens.
  detail::LowerCaserScratch scratch;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string text = row.input;
    detail::lower_case(text, scratch);
    EXPECT_EQ(text, row.expected);
  }
}

}  // namespace
}  // namespace morvane
