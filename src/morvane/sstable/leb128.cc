#include "morvane/sstable/leb128.h"

#include "morvane/sstable/sstable_error.h"

namespace morvane::sstable {

void leb128_write(uint64_t value, std::vector<uint8_t>& out) {
  while (value >= 0x80) {
    out.push_back(static_cast<uint8_t>(value & 0x7F) | 0x80);
    value >>= 7;
  }
  out.push_back(static_cast<uint8_t>(value));
}

Result<uint64_t, IoError> leb128_read(ByteReader& reader) {
  const std::span<const uint8_t> bytes = reader.remaining();
  // Lengths inside blocks are mostly below 128: one byte.
  if (!bytes.empty() && bytes[0] < 0x80) [[likely]] {
    reader.advance(1);
    return uint64_t{bytes[0]};
  }
  uint64_t value = 0;
  const size_t limit = bytes.size() < LEB128_MAX_LEN ? bytes.size() : LEB128_MAX_LEN;
  for (size_t i = 0; i < limit; ++i) {
    const uint8_t byte = bytes[i];
    const uint64_t group = byte & 0x7F;
    // The tenth byte may only carry the top bit of a 64-bit value.
    if (i == LEB128_MAX_LEN - 1 && group > 1) return Err(sstable_corruption());
    value |= group << (7 * i);
    if ((byte & 0x80) == 0) {
      reader.advance(i + 1);
      return value;
    }
  }
  return Err(sstable_corruption());
}

}  // namespace morvane::sstable
