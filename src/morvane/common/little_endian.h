// Unaligned little-endian loads and stores of fixed-width integers.
//
// Every fixed-width integer in engine files is little-endian; these helpers
// read and write one at any byte address (through memcpy, which compiles to a
// single move on the targets we build for). Stateless, callable from any
// thread.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace morvane {

inline uint32_t load_u32_le(const uint8_t* bytes) {
  uint32_t value;
  std::memcpy(&value, bytes, sizeof(value));
  if constexpr (std::endian::native == std::endian::big) value = __builtin_bswap32(value);
  return value;
}

inline uint64_t load_u64_le(const uint8_t* bytes) {
  uint64_t value;
  std::memcpy(&value, bytes, sizeof(value));
  if constexpr (std::endian::native == std::endian::big) value = __builtin_bswap64(value);
  return value;
}

inline void store_u32_le(uint8_t* bytes, uint32_t value) {
  if constexpr (std::endian::native == std::endian::big) value = __builtin_bswap32(value);
  std::memcpy(bytes, &value, sizeof(value));
}

inline void store_u64_le(uint8_t* bytes, uint64_t value) {
  if constexpr (std::endian::native == std::endian::big) value = __builtin_bswap64(value);
  std::memcpy(bytes, &value, sizeof(value));
}

}  // namespace morvane
