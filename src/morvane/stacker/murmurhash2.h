// MurmurHash2, 32-bit: the hash of the term index's keys.
//
// Seed 0xC13F64AF xor the key length; 4-byte little-endian blocks; 1 to 3
// tail bytes; final mix h ^= h >> 13, h *= m, h ^= h >> 15, with the
// multiplier m = 0x5BD1E995. Stateless.
#pragma once

#include <cstddef>
#include <cstdint>
#include <bit>
#include <cstring>

namespace morvane::stacker {

inline constexpr uint32_t MURMUR_SEED = 0xC13F'64AFu;

inline uint32_t murmurhash2(const uint8_t* key, size_t len) {
  constexpr uint32_t m = 0x5BD1'E995u;
  uint32_t h = MURMUR_SEED ^ static_cast<uint32_t>(len);
  const uint8_t* p = key;
  size_t remaining = len;
  while (remaining >= 4) {
    uint32_t k;
    std::memcpy(&k, p, 4);
    if constexpr (std::endian::native == std::endian::big) k = __builtin_bswap32(k);
    k *= m;
    k ^= k >> 24;
    k *= m;
    h *= m;
    h ^= k;
    p += 4;
    remaining -= 4;
  }
  switch (remaining) {
    case 3: h ^= static_cast<uint32_t>(p[2]) << 16; [[fallthrough]];
    case 2: h ^= static_cast<uint32_t>(p[1]) << 8; [[fallthrough]];
    case 1:
      h ^= p[0];
      h *= m;
      break;
    default: break;
  }
  h ^= h >> 13;
  h *= m;
  h ^= h >> 15;
  return h;
}

}  // namespace morvane::stacker
