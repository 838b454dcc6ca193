#include "morvane/tokenizer/simple_tokenizer.h"

#include <unicode/uchar.h>

#include <array>
#include <cstdint>

#include "morvane/tokenizer/utf8_decoder.h"

namespace morvane::detail {

bool is_unicode_alnum(char32_t code_point) {
  const auto c = static_cast<UChar32>(code_point);
  // Nd, Nl and No together are exactly the characters whose Numeric_Type is
  // not None, apart from some ideographs that are Alphabetic anyway; the
  // general-category lookup is the cheaper of the two.
  return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) ||
         (U_GET_GC_MASK(c) & (U_GC_ND_MASK | U_GC_NL_MASK | U_GC_NO_MASK)) != 0;
}

namespace {

// One bit per Basic Multilingual Plane character, built on the first
// non-ASCII lookup (65,536 property queries, well under a millisecond) so
// that most non-ASCII text costs a bit test instead of two ICU calls.
// Supplementary characters (emoji, rare ideographs) still ask ICU.
using BmpBits = std::array<std::uint64_t, 0x10000 / 64>;

const BmpBits& bmp_alnum_bits() {
  static const BmpBits bits = [] {
    BmpBits built{};
    for (char32_t c = 0x80; c < 0x10000; ++c) {
      if (is_unicode_alnum(c)) built[c / 64] |= std::uint64_t{1} << (c % 64);
    }
    return built;
  }();
  return bits;
}

}  // namespace

CharClass classify_non_ascii(const unsigned char* data, std::size_t size) {
  const DecodedChar decoded = decode_utf8(data, size);
  if (decoded.length == 0) return {1, false};
  const char32_t c = decoded.code_point;
  if (c < 0x10000) return {decoded.length, ((bmp_alnum_bits()[c / 64] >> (c % 64)) & 1) != 0};
  return {decoded.length, is_unicode_alnum(c)};
}

}  // namespace morvane::detail
