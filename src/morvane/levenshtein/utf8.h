// UTF-8 helpers for the Levenshtein automata: decoding a query text into
// Unicode scalar values and encoding a scalar value back into bytes.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace morvane::levenshtein {

inline constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;

// The scalar values of `text`. A byte that cannot start a sequence, and the
// valid start of a sequence cut short (truncated, overlong, surrogate, above
// U+10FFFF), each read as one U+FFFD, so any byte string decodes.
std::vector<char32_t> decode_utf8_lossy(std::string_view text);

// Writes the UTF-8 encoding of scalar value `c` into `out` and returns its
// length (1 to 4). Requires: c <= 0x10FFFF and c is not a surrogate.
int encode_utf8(char32_t c, std::array<uint8_t, 4>& out);

}  // namespace morvane::levenshtein
