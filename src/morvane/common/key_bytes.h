// Keys as the dictionaries see them: byte strings ordered byte by byte (a
// shorter key before every longer key it is a prefix of). key_bytes views a
// text as such a key; compare_keys orders two keys. The FST, the sorted
// string table and the term dictionary's merger all use these. Stateless.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

namespace morvane {

inline std::span<const uint8_t> key_bytes(std::string_view key) {
  return {reinterpret_cast<const uint8_t*>(key.data()), key.size()};
}

// <0, 0 or >0 as `a` sorts before, equal to or after `b` in byte order.
inline int compare_keys(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  const size_t n = std::min(a.size(), b.size());
  if (n > 0) {
    const int c = std::memcmp(a.data(), b.data(), n);
    if (c != 0) return c;
  }
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

}  // namespace morvane
