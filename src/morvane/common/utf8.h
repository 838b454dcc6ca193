// UTF-8 validation (strict: no overlong forms, no surrogates, nothing above
// U+10FFFF). Stateless.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace morvane {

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

}  // namespace morvane
