// The operations a column writer records in its stream: "a new row starts"
// and "this row has a value". Kept in memory only.
//
// Encoding of one operation: a header byte, then the payload.
//   header   bits 6-7: kind (0 new row, 1 value; any other kind is invalid),
//            bits 0-5: payload length
//   new row  the row id, little-endian, leading zero bytes dropped (0-4 bytes)
//   value    numerical: a tag byte (0 signed zig-zag, 1 unsigned, 2 float
//            bits), then the value little-endian with leading zero bytes
//            dropped (floats always 8 bytes); dictionary id: little-endian,
//            leading zero bytes dropped (up to 4 bytes); bool: 1 byte;
//            IP address: 16 bytes (little-endian u128)
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "morvane/columnar/memory_arena.h"
#include "morvane/columnar/numerical_value.h"
#include "morvane/common/row_id.h"
#include "morvane/common/uint128.h"

namespace morvane::columnar {

// Longest payload: a tag byte and 8 value bytes, or 16 IP bytes.
inline constexpr size_t MAX_OP_PAYLOAD = 16;

// A value payload ready to be written: bytes[0..len).
struct ValuePayload {
  uint8_t bytes[MAX_OP_PAYLOAD];
  uint8_t len = 0;

  std::span<const uint8_t> as_span() const { return {bytes, len}; }
};

ValuePayload encode_numerical(const NumericalValue& value);
ValuePayload encode_bool(bool value);
ValuePayload encode_u128(u128 value);
// Dictionary ids and date-time values (as mapped u64) share this encoding.
ValuePayload encode_u64(uint64_t value);

NumericalValue decode_numerical(std::span<const uint8_t> payload);
bool decode_bool(std::span<const uint8_t> payload);
u128 decode_u128(std::span<const uint8_t> payload);
uint64_t decode_u64(std::span<const uint8_t> payload);

void write_new_row_op(ExpandableStream& stream, MemoryArena& arena, RowId row_id);
void write_value_op(ExpandableStream& stream, MemoryArena& arena, const ValuePayload& payload);

// The operation last read by ColumnOperationReader.
struct ColumnOperation {
  bool is_new_row = false;
  RowId row_id = 0;  // for a new row
  ValuePayload payload;  // for a value

  std::span<const uint8_t> value_bytes() const { return payload.as_span(); }
};

// Decodes a stream from its start. A header of an unknown kind stops the
// process with "Invalid op metadata byte" (the stream is written only here).
class ColumnOperationReader {
 public:
  explicit ColumnOperationReader(const ExpandableStream& stream) : reader_(stream.reader()) {}
  // false at the end of the stream.
  bool next(ColumnOperation& op);

 private:
  ExpandableStreamReader reader_;
};

}  // namespace morvane::columnar
