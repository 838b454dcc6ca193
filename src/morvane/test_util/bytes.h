// Byte helpers for tests: text as key bytes and back, and copies of bytes in
// a heap block of exactly their length, so that AddressSanitizer reports any
// read past the end of a decoder's input.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "morvane/common/owned_bytes.h"

namespace morvane::test_util {

using Bytes = std::vector<uint8_t>;

inline std::span<const uint8_t> span_of(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

inline std::string string_of(std::span<const uint8_t> bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// A view of a fresh allocation holding exactly `bytes`.
inline OwnedBytes exact_bytes(std::span<const uint8_t> bytes) {
  return OwnedBytes::from_vector(Bytes(bytes.begin(), bytes.end()));
}

}  // namespace morvane::test_util
