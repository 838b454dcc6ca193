/*
 * Validates, decodes and encodes UTF-8 with two shared lead-byte rules: sequence_length gives a
 * sequence's length from its lead byte, and second_byte_ok narrows the byte after it. Together
 * they reject overlong forms, surrogates and values above U+10FFFF. valid_utf8_prefix stops at the
 * first byte that breaks these rules, while decode_utf8_lossy applies the same rules but emits
 * U+FFFD and continues, which keeps the two in agreement.
 */
#include "morvane/common/utf8.h"

#include <cstring>

#include "morvane/common/check.h"

namespace morvane {

namespace {

// Length of the sequence `lead` starts (1 to 4), or 0 when it starts none.
size_t sequence_length(uint8_t lead) {
  if (lead < 0x80) return 1;
  // C0 and C1 are left out because two-byte sequences with them could only encode values below
  // 0x80, an overlong form.
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// Valid second bytes depend on the lead byte: these ranges rule out overlong
// forms (E0, F0), surrogates (ED) and values above U+10FFFF (F4).
bool second_byte_ok(uint8_t lead, uint8_t b) {
  switch (lead) {
    case 0xE0: return b >= 0xA0 && b <= 0xBF;
    case 0xED: return b >= 0x80 && b <= 0x9F;
    case 0xF0: return b >= 0x90 && b <= 0xBF;
    case 0xF4: return b >= 0x80 && b <= 0x8F;
    default: return b >= 0x80 && b <= 0xBF;
  }
}

bool is_continuation(uint8_t b) { return (b & 0xC0) == 0x80; }

}  // namespace

size_t valid_utf8_prefix(std::span<const uint8_t> bytes) {
  const size_t n = bytes.size();
  const uint8_t* s = bytes.data();
  size_t i = 0;
  while (i < n) {
    // Pure-ASCII stretches are checked eight bytes at a time.
    if (n - i >= 8) {
      uint64_t word;
      std::memcpy(&word, s + i, 8);
      if ((word & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    const uint8_t b0 = s[i];
    if (b0 < 0x80) {
      ++i;
      continue;
    }
    const size_t len = sequence_length(b0);
    // Returns i, the start of the broken sequence, so the prefix never ends inside a sequence; the
    // n - i < len test also keeps the s[i + 1] read in bounds.
    if (len == 0 || n - i < len || !second_byte_ok(b0, s[i + 1])) return i;
    for (size_t k = 2; k < len; ++k) {
      if (!is_continuation(s[i + k])) return i;
    }
    i += len;
  }
  return n;
}

std::vector<char32_t> decode_utf8_lossy(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<uint8_t>(text[i]);
    const size_t len = sequence_length(lead);
    if (len == 1) {
      out.push_back(lead);
      ++i;
      continue;
    }
    if (len == 0) {
      out.push_back(REPLACEMENT_CHARACTER);
      ++i;
      continue;
    }
    // Keeps only the payload bits of the lead: for len 2 the mask is 0xFF >> 3 = 0x1F, for len 4
    // it is 0xFF >> 5 = 0x07.
    char32_t c = lead & (0xFF >> (len + 1));
    size_t taken = 1;
    for (; taken < len && i + taken < text.size(); ++taken) {
      const auto b = static_cast<uint8_t>(text[i + taken]);
      const bool ok = taken == 1 ? second_byte_ok(lead, b) : is_continuation(b);
      if (!ok) break;
      c = (c << 6) | (b & 0x3F);
    }
    // A sequence cut short gives one U+FFFD for the bytes taken, and the offending byte is read
    // afresh as the next lead: C3 61 yields U+FFFD, then 'a'.
    out.push_back(taken == len ? c : REPLACEMENT_CHARACTER);
    i += taken;
  }
  return out;
}

size_t encode_utf8(char32_t c, std::array<uint8_t, 4>& out) {
  MORVANE_CHECK(c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF),
                "assertion failed: encode_utf8 of a non-scalar value");
  if (c < 0x80) {
    out[0] = static_cast<uint8_t>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<uint8_t>(0xC0 | (c >> 6));
    out[1] = static_cast<uint8_t>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = static_cast<uint8_t>(0xE0 | (c >> 12));
    out[1] = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<uint8_t>(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = static_cast<uint8_t>(0xF0 | (c >> 18));
  out[1] = static_cast<uint8_t>(0x80 | ((c >> 12) & 0x3F));
  out[2] = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
  out[3] = static_cast<uint8_t>(0x80 | (c & 0x3F));
  return 4;
}

}  // namespace morvane
