// Variable-length unsigned integers: VInt (64-bit), VIntU128 (128-bit) and the
// 32-bit form used by in-memory posting lists and position streams.
//
// Byte layout (all three forms): the value is cut into 7-bit groups, least
// significant group first, one group in the low 7 bits of each byte. Bit 7 is
// clear on every byte except the last, where it is set: the high bit marks the
// END of the number (the reverse of LEB128). 0 -> 80; 127 -> FF;
// 128 -> 00 81; 300 -> 2C 82; 2^64-1 -> nine 7F bytes, then 81.
// Maximum lengths: 5 bytes (u32), 10 (u64), 19 (u128).
//
// Value types and free functions; no shared state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "morvane/common/byte_reader.h"
#include "morvane/common/io_error.h"
#include "morvane/common/result.h"
#include "morvane/common/uint128.h"
#include "morvane/common/write.h"

namespace morvane {

// "Reach end of buffer while reading VInt", kind InvalidData.
IoError vint_end_of_buffer_error();

// A 64-bit value in its variable-length encoding.
struct VInt {
  static constexpr size_t MAX_LEN = 10;

  uint64_t val = 0;

  // Encoded length of `value`, computed without encoding: 1 byte below 2^7,
  // 2 below 2^14, ... 10 from 2^63 up.
  static constexpr size_t len_of(uint64_t value) {
    size_t len = 1;
    while (value >= 0x80) {
      value >>= 7;
      ++len;
    }
    return len;
  }
  size_t num_bytes() const { return len_of(val); }

  // Encodes `value` into `buffer` and returns the length used.
  static size_t encode(uint64_t value, uint8_t (&buffer)[MAX_LEN]);
  // Appends the encoding of `value` to `out`.
  static void serialize_into_vec(uint64_t value, std::vector<uint8_t>& out);

  // Writes the encoding through one write_all call.
  IoResult serialize(Write& writer) const;

  // Reads one VInt and advances `reader` past it. Input ending before the
  // terminating byte: InvalidData "Reach end of buffer while reading VInt",
  // reader left empty. Groups beyond bit 63 of an over-long encoding (damaged
  // data) are dropped.
  static Result<VInt, IoError> deserialize(ByteReader& reader);
  // The same, giving the plain value.
  static Result<uint64_t, IoError> deserialize_u64(ByteReader& reader);

  friend bool operator==(const VInt&, const VInt&) = default;
};

// A 128-bit value in the same encoding (at most 19 bytes).
struct VIntU128 {
  static constexpr size_t MAX_LEN = 19;

  u128 val = 0;

  static constexpr size_t len_of(u128 value) {
    size_t len = 1;
    while (value >= 0x80) {
      value >>= 7;
      ++len;
    }
    return len;
  }
  size_t num_bytes() const { return len_of(val); }

  static void serialize_into_vec(u128 value, std::vector<uint8_t>& out);
  IoResult serialize(Write& writer) const;
  // Failures as for VInt::deserialize.
  static Result<VIntU128, IoError> deserialize(ByteReader& reader);

  friend bool operator==(const VIntU128&, const VIntU128&) = default;
};

// --- 32-bit form ------------------------------------------------------------

inline constexpr size_t VINT_U32_MAX_LEN = 5;

// Appends the encoding of `value` to `buffer`; returns the number of bytes.
size_t write_vint_u32(uint32_t value, std::vector<uint8_t>& buffer);
// Writes the encoding at the front of `buffer`; returns the number of bytes.
// Requires: buffer.size() >= the encoded length (5 always suffices).
size_t write_vint_u32(uint32_t value, std::span<uint8_t> buffer);

// Decodes a value at the front of `bytes`; returns (value, bytes used). Reads
// at most 5 bytes. For bytes the process produced itself (in-memory posting
// lists): no terminator within 5 bytes or before the end stops the process
// with "Corrupted data. Invalid VInt 32".
std::pair<uint32_t, size_t> read_vint_u32(std::span<const uint8_t> bytes);
// Advancing form of the above.
uint32_t read_vint_u32(ByteReader& reader);

// Checked forms for bytes read from files: the same corruption is returned as
// InvalidData "Corrupted data. Invalid VInt 32" (the reader is then left where
// it was).
Result<std::pair<uint32_t, size_t>, IoError> try_read_vint_u32(std::span<const uint8_t> bytes);
Result<uint32_t, IoError> try_read_vint_u32(ByteReader& reader);

}  // namespace morvane
