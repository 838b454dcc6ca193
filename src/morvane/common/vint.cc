/*
 * Implements the three variable-length integer forms on two shared templates. encode_groups writes
 * 7-bit groups low first and sets the stop bit on the last byte. decode_groups reads groups up to
 * the first stop bit for the 64- and 128-bit forms. 64-bit reads try the capped fast decoder
 * read_vint first and fall back to decode_groups only when it fails. The 32-bit readers go through
 * decode_u32 and decode_vint: the plain forms stop the process on corruption, while the try_ forms
 * return InvalidData.
 */
#include "morvane/common/vint.h"

#include <algorithm>

namespace morvane {

namespace {

constexpr uint8_t STOP_BIT = 0x80;
constexpr std::string_view CORRUPTED_VINT_32 = "Corrupted data. Invalid VInt 32";

template <class U, size_t N>
size_t encode_groups(U value, uint8_t (&buffer)[N]) {
  size_t len = 0;
  while (true) {
    uint8_t group = static_cast<uint8_t>(value & 0x7F);
    value >>= 7;
    // The loop ends once no bits remain after taking a group, so zero still writes one byte, 0x80.
    // For 300: 300 & 0x7F = 0x2C is written first, then 300 >> 7 = 2 ends with 0x82.
    if (value == 0) {
      buffer[len++] = group | STOP_BIT;
      return len;
    }
    buffer[len++] = group;
  }
}

// Shared decoder of the 64- and 128-bit forms. Groups that would land at or
// above bit width(U) only occur in damaged data; they are dropped rather than
// shifted out of range.
template <class U>
Result<U, IoError> decode_groups(ByteReader& reader) {
  constexpr unsigned BITS = sizeof(U) * 8;
  const uint8_t* bytes = reader.data();
  const size_t len = reader.len();
  U result = 0;
  unsigned shift = 0;
  for (size_t i = 0; i < len; ++i) {
    const uint8_t b = bytes[i];
    // Groups past the type's width are dropped, since shifting by BITS or more would be undefined;
    // the loop still runs to the stop bit, so the reader ends after the whole encoding.
    if (shift < BITS) result |= static_cast<U>(b & 0x7F) << shift;
    if (b & STOP_BIT) {
      reader.advance(i + 1);
      return result;
    }
    shift += 7;
  }
  // Consumes everything on failure, which is why a cut-short VInt leaves the reader empty.
  reader.advance(len);
  return Err(vint_end_of_buffer_error());
}

// Returns (value, length), or length 0 when no terminator is found within the
// first VINT_U32_MAX_LEN bytes.
std::pair<uint32_t, size_t> decode_u32(std::span<const uint8_t> bytes) {
  uint32_t value = 0;
  const uint8_t* after = decode_vint(bytes.data(), bytes.data() + bytes.size(), value);
  // decode_vint returns nullptr when no stop bit lies within 5 bytes or before the end, an empty
  // span included.
  if (after == nullptr) return {0, 0};
  return {value, static_cast<size_t>(after - bytes.data())};
}

}  // namespace

IoError vint_end_of_buffer_error() {
  return IoError::invalid_data("Reach end of buffer while reading VInt");
}

// --- VInt ---------------------------------------------------------------------

size_t VInt::encode(uint64_t value, uint8_t (&buffer)[MAX_LEN]) { return encode_groups(value, buffer); }

void VInt::serialize_into_vec(uint64_t value, std::vector<uint8_t>& out) {
  uint8_t buffer[MAX_LEN];
  const size_t len = encode(value, buffer);
  out.insert(out.end(), buffer, buffer + len);
}

IoResult VInt::serialize(Write& writer) const {
  uint8_t buffer[MAX_LEN];
  const size_t len = encode(val, buffer);
  return writer.write_all(std::span<const uint8_t>(buffer, len));
}

Result<VInt, IoError> VInt::deserialize(ByteReader& reader) {
  MORVANE_ASSIGN_OR_RETURN(uint64_t value, deserialize_u64(reader));
  return VInt{value};
}

Result<uint64_t, IoError> VInt::deserialize_u64(ByteReader& reader) {
  uint64_t value = 0;
  // On failure read_vint has not moved the reader, so decode_groups rereads from the same start.
  if (read_vint(reader, value)) [[likely]]
    return value;
  // Cut short, or longer than 10 bytes (damaged): the general decoder gives
  // the error, or the value of an over-long encoding that does end.
  return decode_groups<uint64_t>(reader);
}

// --- VIntU128 -----------------------------------------------------------------

void VIntU128::serialize_into_vec(u128 value, std::vector<uint8_t>& out) {
  uint8_t buffer[MAX_LEN];
  const size_t len = encode_groups(value, buffer);
  out.insert(out.end(), buffer, buffer + len);
}

IoResult VIntU128::serialize(Write& writer) const {
  uint8_t buffer[MAX_LEN];
  const size_t len = encode_groups(val, buffer);
  return writer.write_all(std::span<const uint8_t>(buffer, len));
}

Result<VIntU128, IoError> VIntU128::deserialize(ByteReader& reader) {
  MORVANE_ASSIGN_OR_RETURN(u128 value, decode_groups<u128>(reader));
  return VIntU128{value};
}

// --- 32-bit form ----------------------------------------------------------------

size_t write_vint_u32(uint32_t value, std::vector<uint8_t>& buffer) {
  uint8_t encoded[VINT_U32_MAX_LEN];
  const size_t len = encode_groups(value, encoded);
  buffer.insert(buffer.end(), encoded, encoded + len);
  return len;
}

size_t write_vint_u32(uint32_t value, std::span<uint8_t> buffer) {
  uint8_t encoded[VINT_U32_MAX_LEN];
  const size_t len = encode_groups(value, encoded);
  // At most 5 bytes are written; a shorter span stops the process before any copy.
  MORVANE_CHECK(len <= buffer.size(), "assertion failed: buffer.len() >= vint length");
  std::copy(encoded, encoded + len, buffer.begin());
  return len;
}

std::pair<uint32_t, size_t> read_vint_u32(std::span<const uint8_t> bytes) {
  const auto decoded = decode_u32(bytes);
  MORVANE_CHECK(decoded.second != 0, CORRUPTED_VINT_32);
  return decoded;
}

uint32_t read_vint_u32(ByteReader& reader) {
  const auto [value, len] = read_vint_u32(reader.remaining());
  reader.advance(len);
  return value;
}

Result<std::pair<uint32_t, size_t>, IoError> try_read_vint_u32(std::span<const uint8_t> bytes) {
  const auto decoded = decode_u32(bytes);
  if (decoded.second == 0) return Err(IoError::invalid_data(std::string(CORRUPTED_VINT_32)));
  return decoded;
}

Result<uint32_t, IoError> try_read_vint_u32(ByteReader& reader) {
  // On error the macro returns before advance, so the reader stays where it was.
  MORVANE_ASSIGN_OR_RETURN(auto decoded, try_read_vint_u32(reader.remaining()));
  reader.advance(decoded.second);
  return decoded.first;
}

}  // namespace morvane
