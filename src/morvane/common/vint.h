// Variable-length unsigned integers: VInt (64-bit), VIntU128 (128-bit) and the
// 32-bit form used by in-memory posting lists and position streams, plus the
// fast, length-capped decoder of the hot loops (decode_vint / read_vint).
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
#include <type_traits>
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

// --- Fast decoding ------------------------------------------------------------
//
// The one decoder behind every VInt read from file bytes in a hot loop
// (posting and position tails, the store's skip index) and behind the
// checked readers below. A failure builds no error object: it is a null
// pointer (or false), which the caller turns into its own error at its API
// boundary, usually vint_end_of_buffer_error(). The decoder reads at most the
// longest encoding of its type, 5 bytes for uint32_t and 10 for uint64_t,
// and never at or past `end`, so damaged bytes cannot make it run on.

// Decodes the value starting at `pos` into `value` and returns the position
// just after it. Returns nullptr (`value` unspecified) when no byte with the
// stop bit lies within the first 5 (uint32_t) or 10 (uint64_t) bytes before
// `end`. Bits of the last group beyond the type's width (which only damaged
// data holds) are dropped. Requires: pos <= end.
template <class U>
[[gnu::always_inline]] inline const uint8_t* decode_vint(const uint8_t* pos, const uint8_t* end,
                                                         U& value) {
  static_assert(std::is_same_v<U, uint32_t> || std::is_same_v<U, uint64_t>);
  constexpr size_t MAX_LEN = std::is_same_v<U, uint32_t> ? VINT_U32_MAX_LEN : VInt::MAX_LEN;
  const size_t available = static_cast<size_t>(end - pos);
  const size_t limit = available < MAX_LEN ? available : MAX_LEN;
  // Most deltas and lengths fit in one byte.
  if (limit > 0 && (pos[0] & 0x80) != 0) [[likely]] {
    value = static_cast<U>(pos[0] & 0x7F);
    return pos + 1;
  }
  U result = 0;
  for (size_t i = 0; i < limit; ++i) {
    const uint8_t byte = pos[i];
    result |= static_cast<U>(byte & 0x7F) << (7 * i);
    if ((byte & 0x80) != 0) {
      value = result;
      return pos + i + 1;
    }
  }
  return nullptr;
}

// decode_vint over the front of `reader`: advances past the value and returns
// true, or returns false and leaves the reader where it was.
template <class U>
[[gnu::always_inline]] inline bool read_vint(ByteReader& reader, U& value) {
  const uint8_t* begin = reader.data();
  const uint8_t* after = decode_vint(begin, begin + reader.len(), value);
  if (after == nullptr) [[unlikely]]
    return false;
  reader.advance(static_cast<size_t>(after - begin));
  return true;
}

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
