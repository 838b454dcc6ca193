// Packed unsigned integers of the FST node encodings: a value stored in its
// pack size, the fewest little-endian bytes (1 to 8) that hold it.
//
// pack_size(v): 1 for v < 2^8 (0 included), 2 for v < 2^16, ... 8 otherwise.
// Stateless helpers; callable from any thread.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

namespace morvane::fst {

constexpr uint8_t pack_size(uint64_t value) {
  const int bits = 64 - std::countl_zero(value | 1);
  return static_cast<uint8_t>((bits + 7) / 8);
}

// Appends the low `num_bytes` bytes of `value`, least significant first.
// Requires: num_bytes <= 8 and value < 2^(8 * num_bytes).
inline void pack_uint(std::vector<uint8_t>& out, uint64_t value, uint8_t num_bytes) {
  for (uint8_t i = 0; i < num_bytes; ++i) {
    out.push_back(static_cast<uint8_t>(value));
    value >>= 8;
  }
}

// Reads `num_bytes` (0 to 8) little-endian bytes at `bytes`; 0 bytes read as 0.
inline uint64_t unpack_uint(const uint8_t* bytes, uint8_t num_bytes) {
  if (num_bytes == 0) return 0;
  uint64_t value = 0;
  std::memcpy(&value, bytes, num_bytes);
  if constexpr (std::endian::native == std::endian::big) {
    value = __builtin_bswap64(value) >> (64 - 8 * num_bytes);
  }
  return value;
}

// The same read as one unaligned 8-byte load and a mask. Requires: 8 bytes
// are readable at `bytes`. Node reads satisfy this because the FST's 16-byte
// footer follows every node.
inline uint64_t unpack_uint_padded(const uint8_t* bytes, uint8_t num_bytes) {
  uint64_t value;
  std::memcpy(&value, bytes, 8);
  if constexpr (std::endian::native == std::endian::big) value = __builtin_bswap64(value);
  return num_bytes >= 8 ? value : value & ((uint64_t{1} << (8 * num_bytes)) - 1);
}

}  // namespace morvane::fst
