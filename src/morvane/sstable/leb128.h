// LEB128: the variable-length unsigned integers inside sorted-string-table
// blocks (key headers in the long form, value parts).
//
// Byte layout: the value is cut into 7-bit groups, least significant group
// first, one group in the low 7 bits of each byte; bit 7 is SET on every byte
// except the last (a continuation bit). 0 -> 00; 127 -> 7F; 128 -> 80 01;
// 300 -> AC 02; 2^64-1 -> nine FF bytes, then 01. At most 10 bytes.
// This is not the engine's VInt (morvane/common/vint.h), which marks the last
// byte instead.
//
// Free functions over caller-owned buffers; no shared state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "morvane/common/byte_reader.h"
#include "morvane/common/io_error.h"
#include "morvane/common/result.h"

namespace morvane::sstable {

inline constexpr size_t LEB128_MAX_LEN = 10;

// Appends the encoding of `value` to `out`.
void leb128_write(uint64_t value, std::vector<uint8_t>& out);

// Encoded length of `value`, without encoding it.
constexpr size_t leb128_len(uint64_t value) {
  size_t len = 1;
  while (value >= 0x80) {
    value >>= 7;
    ++len;
  }
  return len;
}

// Reads one value and advances `reader` past it. Input ending before the last
// byte, or an encoding longer than 10 bytes or above 2^64-1 (damaged data),
// gives the InvalidData error "SSTable corruption".
Result<uint64_t, IoError> leb128_read(ByteReader& reader);

}  // namespace morvane::sstable
