// A strict UTF-8 decoder for the non-ASCII paths of the tokenizers.
//
// Texts reach the analyzers as std::string_view, which does not promise
// valid UTF-8; an ill-formed byte is reported as such so that callers can
// treat it as a one-byte separator (or copy it through) instead of reading
// past the end. Stateless, thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>

namespace morvane::detail {

struct DecodedChar {
  char32_t code_point;
  // Bytes consumed: 1 to 4; 0 when the sequence at the cursor is ill-formed.
  std::uint32_t length;
};

// Decodes the scalar value starting at data[0]. Requires: size >= 1.
// Rejects overlong forms, surrogates, values above U+10FFFF and truncated
// sequences (length 0).
inline DecodedChar decode_utf8(const unsigned char* data, std::size_t size) {
  const unsigned char lead = data[0];
  if (lead < 0x80) return {lead, 1};
  auto is_continuation = [](unsigned char b) { return (b & 0xC0) == 0x80; };
  if (lead < 0xC2) return {0, 0};
  if (lead < 0xE0) {
    if (size < 2 || !is_continuation(data[1])) return {0, 0};
    return {static_cast<char32_t>(((lead & 0x1F) << 6) | (data[1] & 0x3F)), 2};
  }
  if (lead < 0xF0) {
    if (size < 3 || !is_continuation(data[1]) || !is_continuation(data[2])) return {0, 0};
    // E0 must not encode an overlong form; ED must not encode a surrogate.
    if ((lead == 0xE0 && data[1] < 0xA0) || (lead == 0xED && data[1] > 0x9F)) return {0, 0};
    return {
        static_cast<char32_t>(((lead & 0x0F) << 12) | ((data[1] & 0x3F) << 6) | (data[2] & 0x3F)),
        3};
  }
  if (lead < 0xF5) {
    if (size < 4 || !is_continuation(data[1]) || !is_continuation(data[2]) ||
        !is_continuation(data[3])) {
      return {0, 0};
    }
    // F0 must not be overlong; F4 must stay at or below U+10FFFF.
    if ((lead == 0xF0 && data[1] < 0x90) || (lead == 0xF4 && data[1] > 0x8F)) return {0, 0};
    return {static_cast<char32_t>(((lead & 0x07) << 18) | ((data[1] & 0x3F) << 12) |
                                  ((data[2] & 0x3F) << 6) | (data[3] & 0x3F)),
            4};
  }
  return {0, 0};
}

}  // namespace morvane::detail
