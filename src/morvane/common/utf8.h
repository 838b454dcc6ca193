// UTF-8: strict validation (no overlong forms, no surrogates, nothing above
// U+10FFFF), lossy decoding into scalar values and encoding of one scalar
// value. The one UTF-8 codec of the engine (term keys, regex and Levenshtein
// automata, stored texts). Stateless.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace morvane {

inline constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;

// Length of the longest valid UTF-8 prefix of `bytes`; bytes.size() when the
// whole input is valid.
size_t valid_utf8_prefix(std::span<const uint8_t> bytes);

inline bool is_valid_utf8(std::span<const uint8_t> bytes) {
  return valid_utf8_prefix(bytes) == bytes.size();
}

inline size_t valid_utf8_prefix(std::string_view text) {
  return valid_utf8_prefix(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

inline bool is_valid_utf8(std::string_view text) { return valid_utf8_prefix(text) == text.size(); }

// The scalar values of `text`. A byte that cannot start a sequence, and the
// valid start of a sequence cut short (truncated, overlong, surrogate, above
// U+10FFFF), each read as one U+FFFD, so any byte string decodes.
std::vector<char32_t> decode_utf8_lossy(std::string_view text);

// Writes the UTF-8 encoding of scalar value `c` into `out` and returns its
// length (1 to 4). Requires: c <= 0x10FFFF and c is not a surrogate, else
// stops with "assertion failed: encode_utf8 of a non-scalar value" (callers
// pass decoded or parser-checked scalar values).
size_t encode_utf8(char32_t c, std::array<uint8_t, 4>& out);

}  // namespace morvane
