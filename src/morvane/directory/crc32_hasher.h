// Crc32Hasher: an incremental CRC-32 (IEEE polynomial, as zlib and PNG use it).
//
// Used by file footers (over every payload byte) and by the meta file
// watcher (over the lines of "meta.json"). Single owner.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <span>

namespace morvane {

class Crc32Hasher {
 public:
  void update(std::span<const uint8_t> bytes) {
    // zlib takes the length as uInt; feed huge inputs in pieces.
    constexpr size_t MAX_CHUNK = 1u << 30;
    while (!bytes.empty()) {
      const size_t n = bytes.size() < MAX_CHUNK ? bytes.size() : MAX_CHUNK;
      crc_ = static_cast<uint32_t>(
          crc32(crc_, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(n)));
      bytes = bytes.subspan(n);
    }
  }

  // The CRC of every byte fed so far (0 for none).
  uint32_t finalize() const { return crc_; }

  static uint32_t of(std::span<const uint8_t> bytes) {
    Crc32Hasher hasher;
    hasher.update(bytes);
    return hasher.finalize();
  }

 private:
  uint32_t crc_ = 0;
};

}  // namespace morvane
