/*
 * Encodes values into compact payloads and writes and reads the operations of a column stream.
 * Encoders fill a ValuePayload. write_value_op and write_new_row_op put a header byte before it
 * and append both to an ExpandableStream through the arena. ColumnOperationReader::next splits the
 * stream back into operations, and the decode functions turn their payloads back into values. Only
 * numerical payloads carry a type tag, so each payload must be decoded by the counterpart of the
 * encoder that made it.
 */
#include "morvane/columnar/column_operation.h"

#include <bit>
#include <cstring>

#include "morvane/common/check.h"

namespace morvane::columnar {
namespace {

constexpr uint8_t NEW_ROW_KIND = 0;
constexpr uint8_t VALUE_KIND = 1;

// Writes `value` little-endian without its leading zero bytes; returns the
// number of bytes written.
uint8_t put_compact_le(uint64_t value, uint8_t* out) {
  // Zero writes no bytes at all. 256 writes 0x00 0x01: only high zero bytes are dropped, and inner
  // ones stay.
  uint8_t n = 0;
  while (value != 0) {
    out[n++] = static_cast<uint8_t>(value);
    value >>= 8;
  }
  return n;
}

uint64_t get_compact_le(std::span<const uint8_t> bytes) {
  uint64_t value = 0;
  // Byte i lands at bits 8*i. An empty span gives 0, which matches what put_compact_le writes for
  // 0.
  for (size_t i = bytes.size(); i > 0; --i) value = (value << 8) | bytes[i - 1];
  return value;
}

// Zig-zag keeps small negatives short: -1 becomes 1 and 1 becomes 2, one byte each instead of
// eight.
uint64_t zigzag(int64_t v) { return (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63); }
int64_t unzigzag(uint64_t v) { return static_cast<int64_t>(v >> 1) ^ -static_cast<int64_t>(v & 1); }

}  // namespace

ValuePayload encode_numerical(const NumericalValue& value) {
  ValuePayload payload;
  payload.bytes[0] = static_cast<uint8_t>(value.type());
  switch (value.type()) {
    case NumericalType::I64:
      payload.len = 1 + put_compact_le(zigzag(value.as_i64()), payload.bytes + 1);
      break;
    case NumericalType::U64:
      payload.len = 1 + put_compact_le(value.as_u64(), payload.bytes + 1);
      break;
    case NumericalType::F64: {
      // Float bits are written in full, leading zeros included, so 0.0 still takes 9 bytes with
      // its tag.
      const uint64_t bits = value.as_u64();
      for (int i = 0; i < 8; ++i) payload.bytes[1 + i] = static_cast<uint8_t>(bits >> (8 * i));
      payload.len = 9;
      break;
    }
  }
  return payload;
}

ValuePayload encode_bool(bool value) {
  ValuePayload payload;
  payload.bytes[0] = value ? 1 : 0;
  payload.len = 1;
  return payload;
}

ValuePayload encode_u128(u128 value) {
  ValuePayload payload;
  for (int i = 0; i < 16; ++i) payload.bytes[i] = static_cast<uint8_t>(value >> (8 * i));
  payload.len = 16;
  return payload;
}

ValuePayload encode_u64(uint64_t value) {
  ValuePayload payload;
  // There is no tag here, so id 0 gives an empty payload.
  payload.len = put_compact_le(value, payload.bytes);
  return payload;
}

NumericalValue decode_numerical(std::span<const uint8_t> payload) {
  MORVANE_CHECK(!payload.empty(), "assertion failed: numerical payload is empty");
  const uint64_t raw = get_compact_le(payload.subspan(1));
  switch (payload[0]) {
    case 0: return NumericalValue::i64(unzigzag(raw));
    case 1: return NumericalValue::u64(raw);
    case 2: return NumericalValue::f64(std::bit_cast<double>(raw));
  }
  // Any tag other than 0, 1 or 2 stops the process here.
  MORVANE_CHECK(false, "Invalid op metadata byte");
  return NumericalValue::u64(0);
}

bool decode_bool(std::span<const uint8_t> payload) { return !payload.empty() && payload[0] != 0; }

u128 decode_u128(std::span<const uint8_t> payload) {
  u128 value = 0;
  for (size_t i = payload.size(); i > 0; --i) value = (value << 8) | payload[i - 1];
  return value;
}

uint64_t decode_u64(std::span<const uint8_t> payload) { return get_compact_le(payload); }

void write_new_row_op(ExpandableStream& stream, MemoryArena& arena, RowId row_id) {
  uint8_t buffer[5];
  // The 5-byte buffer holds the header and at most 4 row id bytes; row 256 gives 0x02 0x00 0x01.
  const uint8_t len = put_compact_le(row_id, buffer + 1);
  buffer[0] = static_cast<uint8_t>(NEW_ROW_KIND << 6) | len;
  stream.write(arena, std::span<const uint8_t>(buffer, 1 + len));
}

void write_value_op(ExpandableStream& stream, MemoryArena& arena, const ValuePayload& payload) {
  uint8_t buffer[1 + MAX_OP_PAYLOAD];
  buffer[0] = static_cast<uint8_t>(VALUE_KIND << 6) | payload.len;
  std::memcpy(buffer + 1, payload.bytes, payload.len);
  stream.write(arena, std::span<const uint8_t>(buffer, 1 + payload.len));
}

bool ColumnOperationReader::next(ColumnOperation& op) {
  uint8_t header;
  // Failing to read a header is the normal end of the stream. Failing to read the payload after a
  // header means the stream was cut, and that stops the process.
  if (!reader_.read(&header, 1)) return false;
  const uint8_t kind = header >> 6;
  const uint8_t len = header & 0x3F;
  MORVANE_CHECK(kind <= VALUE_KIND && len <= MAX_OP_PAYLOAD, "Invalid op metadata byte");
  uint8_t payload[MAX_OP_PAYLOAD];
  MORVANE_CHECK(reader_.read(payload, len), "assertion failed: truncated column operation");
  op.is_new_row = kind == NEW_ROW_KIND;
  if (op.is_new_row) {
    // write_new_row_op never writes more than 4 payload bytes, so a longer one is rejected.
    MORVANE_CHECK(len <= 4, "Invalid op metadata byte");
    op.row_id = static_cast<RowId>(get_compact_le(std::span<const uint8_t>(payload, len)));
  } else {
    std::memcpy(op.payload.bytes, payload, len);
    op.payload.len = len;
  }
  return true;
}

}  // namespace morvane::columnar
