// BinarySerializable<T>: the fixed byte encodings of engine files.
//
// Byte layouts:
//   uint8_t           1 byte
//   uint32_t          4 bytes, little-endian
//   uint64_t          8 bytes, little-endian
//   VInt / VIntU128   variable length, see vint.h
//   std::string       VInt byte length, then that many bytes of UTF-8
//   std::vector<T>    VInt element count, then each element in its encoding
//   std::pair<A, B>   A's encoding, then B's
//
// The trait has three static functions: serialize(value, writer),
// deserialize(reader) (reads one value and advances the reader past it) and
// num_bytes(value) (the encoded size, computed without encoding). A type joins
// by providing members `IoResult serialize(Write&) const`,
// `static Result<T, IoError> deserialize(ByteReader&)` and
// `size_t num_bytes() const` (as VInt does), or by specialising the trait.
// Fixed-width encodings also give SIZE_IN_BYTES.
//
// Decoding failures: a fixed-width value cut short gives UnexpectedEof "failed
// to fill whole buffer", a VInt cut short gives InvalidData "Reach end of
// buffer while reading VInt", both leaving the reader empty; a string whose
// bytes are not UTF-8 gives InvalidData "stream did not contain valid UTF-8".
// Decoders never read past their reader's slice and never allocate more than
// the bytes that remain can justify.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "morvane/common/byte_reader.h"
#include "morvane/common/io_error.h"
#include "morvane/common/little_endian.h"
#include "morvane/common/result.h"
#include "morvane/common/vint.h"
#include "morvane/common/write.h"

namespace morvane {

template <class T>
struct BinarySerializable {
  static IoResult serialize(const T& value, Write& writer) { return value.serialize(writer); }
  static Result<T, IoError> deserialize(ByteReader& reader) { return T::deserialize(reader); }
  static size_t num_bytes(const T& value) { return value.num_bytes(); }
};

template <class T>
IoResult binary_serialize(const T& value, Write& writer) {
  return BinarySerializable<T>::serialize(value, writer);
}

template <class T>
Result<T, IoError> binary_deserialize(ByteReader& reader) {
  return BinarySerializable<T>::deserialize(reader);
}

template <class T>
size_t binary_num_bytes(const T& value) {
  return BinarySerializable<T>::num_bytes(value);
}

// The encoding of `value` as a fresh byte vector (writing to memory cannot fail).
template <class T>
std::vector<uint8_t> binary_to_vec(const T& value) {
  std::vector<uint8_t> out;
  out.reserve(binary_num_bytes(value));
  VecWriter writer(out);
  (void)binary_serialize(value, writer);
  return out;
}

// --- fixed width ----------------------------------------------------------------

template <>
struct BinarySerializable<uint8_t> {
  static constexpr size_t SIZE_IN_BYTES = 1;
  static IoResult serialize(uint8_t value, Write& writer) {
    return writer.write_all(std::span<const uint8_t>(&value, 1));
  }
  static Result<uint8_t, IoError> deserialize(ByteReader& reader) { return reader.read_u8(); }
  static size_t num_bytes(uint8_t) { return SIZE_IN_BYTES; }
};

template <>
struct BinarySerializable<uint32_t> {
  static constexpr size_t SIZE_IN_BYTES = 4;
  static IoResult serialize(uint32_t value, Write& writer) {
    uint8_t buffer[SIZE_IN_BYTES];
    store_u32_le(buffer, value);
    return writer.write_all(std::span<const uint8_t>(buffer, SIZE_IN_BYTES));
  }
  static Result<uint32_t, IoError> deserialize(ByteReader& reader) { return reader.read_u32_le(); }
  static size_t num_bytes(uint32_t) { return SIZE_IN_BYTES; }
};

template <>
struct BinarySerializable<uint64_t> {
  static constexpr size_t SIZE_IN_BYTES = 8;
  static IoResult serialize(uint64_t value, Write& writer) {
    uint8_t buffer[SIZE_IN_BYTES];
    store_u64_le(buffer, value);
    return writer.write_all(std::span<const uint8_t>(buffer, SIZE_IN_BYTES));
  }
  static Result<uint64_t, IoError> deserialize(ByteReader& reader) { return reader.read_u64_le(); }
  static size_t num_bytes(uint64_t) { return SIZE_IN_BYTES; }
};

// --- string -------------------------------------------------------------------

// Writes `text` as a string (VInt length, bytes) without building a std::string.
IoResult serialize_str(std::string_view text, Write& writer);

template <>
struct BinarySerializable<std::string> {
  static IoResult serialize(const std::string& value, Write& writer) {
    return serialize_str(value, writer);
  }
  // Reads the length, then exactly that many bytes (fewer left: UnexpectedEof),
  // then validates UTF-8.
  static Result<std::string, IoError> deserialize(ByteReader& reader);
  static size_t num_bytes(const std::string& value) {
    return VInt::len_of(value.size()) + value.size();
  }
};

// --- sequence -----------------------------------------------------------------

template <class T, class A>
struct BinarySerializable<std::vector<T, A>> {
  static IoResult serialize(const std::vector<T, A>& values, Write& writer) {
    MORVANE_TRY(VInt{values.size()}.serialize(writer));
    for (const T& value : values) MORVANE_TRY(BinarySerializable<T>::serialize(value, writer));
    return Ok();
  }
  static Result<std::vector<T, A>, IoError> deserialize(ByteReader& reader) {
    MORVANE_ASSIGN_OR_RETURN(uint64_t count, VInt::deserialize_u64(reader));
    std::vector<T, A> values;
    // Every element takes at least one byte, so a damaged count cannot make us
    // reserve more than the input could hold.
    values.reserve(count < reader.len() ? count : reader.len());
    for (uint64_t i = 0; i < count; ++i) {
      MORVANE_ASSIGN_OR_RETURN(T value, BinarySerializable<T>::deserialize(reader));
      values.push_back(std::move(value));
    }
    return values;
  }
  static size_t num_bytes(const std::vector<T, A>& values) {
    size_t total = VInt::len_of(values.size());
    for (const T& value : values) total += BinarySerializable<T>::num_bytes(value);
    return total;
  }
};

// --- pair ---------------------------------------------------------------------

template <class L, class R>
struct BinarySerializable<std::pair<L, R>> {
  static IoResult serialize(const std::pair<L, R>& value, Write& writer) {
    MORVANE_TRY(BinarySerializable<L>::serialize(value.first, writer));
    return BinarySerializable<R>::serialize(value.second, writer);
  }
  static Result<std::pair<L, R>, IoError> deserialize(ByteReader& reader) {
    MORVANE_ASSIGN_OR_RETURN(L left, BinarySerializable<L>::deserialize(reader));
    MORVANE_ASSIGN_OR_RETURN(R right, BinarySerializable<R>::deserialize(reader));
    return std::pair<L, R>(std::move(left), std::move(right));
  }
  static size_t num_bytes(const std::pair<L, R>& value) {
    return BinarySerializable<L>::num_bytes(value.first) +
           BinarySerializable<R>::num_bytes(value.second);
  }
};

}  // namespace morvane
