// The binary encoding of documents and values: the payload of the document
// store. BinaryDocumentSerializer writes one document's stored fields;
// BinaryValueSerializer one value, with BinaryArraySerializer and
// BinaryObjectSerializer for containers.
//
// Document layout:
//   VInt                 number N of (field, value) pairs whose field is stored
//   N times              field id u32 little-endian, then the value
// Value layout: one type code byte, then the payload (integers little-endian):
//   0  string       VInt byte length, UTF-8 bytes
//   1  u64          8 bytes
//   2  i64          8 bytes
//   3  facet        VInt byte length, encoded facet bytes
//   4  bytes        VInt length, bytes
//   5  date         8 bytes, i64 nanoseconds since the epoch
//   6  f64          8 bytes, the order-preserving f64_to_u64 key
//   7  extended     one extended code byte, then its payload; extended code 0
//                   = pre-tokenized text: VInt length, JSON text
//   8  JSON object  legacy form (VInt length, JSON text): read, never written
//   9  bool         1 byte, 0 or 1
//   10 IP address   16 bytes, the address as a u128 (first octet most
//                   significant) little-endian
//   11 null         nothing
//   12 array        VInt element count, then each element as a value
//   13 object       VInt equal to twice the member count, then per member its
//                   key as a string value (code 0) and its value
//
// Every count is checked when its document, array or object is closed: a
// mismatch fails with "Unexpected number of entries written to serializer,
// expected N entries, got M entries". Values nested deeper than
// MAX_VALUE_NESTING_DEPTH containers fail with InvalidInput "value is nested
// deeper than 128 levels" (the decoder refuses them too). Writer errors pass
// through. Serializers borrow their writer; single-threaded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "morvane/common/io_error.h"
#include "morvane/common/write.h"
#include "morvane/schema/document/compact_doc.h"
#include "morvane/schema/document/reference_value.h"
#include "morvane/schema/schema.h"

namespace morvane {

namespace value_codes {
inline constexpr uint8_t TEXT_CODE = 0;
inline constexpr uint8_t U64_CODE = 1;
inline constexpr uint8_t I64_CODE = 2;
inline constexpr uint8_t HIERARCHICAL_FACET_CODE = 3;
inline constexpr uint8_t BYTES_CODE = 4;
inline constexpr uint8_t DATE_CODE = 5;
inline constexpr uint8_t F64_CODE = 6;
inline constexpr uint8_t EXT_CODE = 7;
inline constexpr uint8_t JSON_OBJ_CODE = 8;
inline constexpr uint8_t BOOL_CODE = 9;
inline constexpr uint8_t IP_CODE = 10;
inline constexpr uint8_t NULL_CODE = 11;
inline constexpr uint8_t ARRAY_CODE = 12;
inline constexpr uint8_t OBJECT_CODE = 13;
// Extended codes, after EXT_CODE.
inline constexpr uint8_t TOK_STR_EXT_CODE = 0;
}  // namespace value_codes

class BinaryValueSerializer {
 public:
  // `depth` is the number of containers around the value written.
  explicit BinaryValueSerializer(Write& writer, size_t depth = 0)
      : writer_(&writer), depth_(depth) {}

  IoResult serialize_value(const ReferenceValue& value);
  IoResult serialize_leaf(const ReferenceValueLeaf& leaf);
  IoResult serialize_str(std::string_view text);

 private:
  Write* writer_;
  size_t depth_;
};

// Writes an array: the header when created, then exactly the announced
// number of elements, then end().
class BinaryArraySerializer {
 public:
  // Writes code 12 and the element count. `depth` counts the containers
  // around this array.
  static Result<BinaryArraySerializer, IoError> begin(Write& writer, size_t num_elements,
                                                      size_t depth);

  IoResult serialize_element(const ReferenceValue& element);
  // Fails when the number of elements written differs from the count.
  IoResult end();

 private:
  BinaryArraySerializer(Write& writer, size_t expected, size_t depth)
      : writer_(&writer), expected_(expected), depth_(depth) {}

  Write* writer_;
  size_t expected_;
  size_t written_ = 0;
  size_t depth_;
};

// Writes an object: the header when created, then exactly the announced
// number of members, then end().
class BinaryObjectSerializer {
 public:
  // Writes code 13 and twice the member count.
  static Result<BinaryObjectSerializer, IoError> begin(Write& writer, size_t num_members,
                                                       size_t depth);

  IoResult serialize_entry(std::string_view key, const ReferenceValue& value);
  // Fails when the number of members written differs from the count (both
  // counted as twice the members, as the header holds it).
  IoResult end();

 private:
  BinaryObjectSerializer(Write& writer, size_t expected, size_t depth)
      : writer_(&writer), expected_(expected), depth_(depth) {}

  Write* writer_;
  size_t expected_;
  size_t written_ = 0;
  size_t depth_;
};

class BinaryDocumentSerializer {
 public:
  // Borrows both; the schema decides which fields are stored.
  BinaryDocumentSerializer(Write& writer, const Schema& schema)
      : writer_(&writer), schema_(&schema) {}

  // Writes the stored fields of `doc` in insertion order. Requires: every
  // field of the document is in the schema.
  IoResult serialize_doc(const CompactDoc& doc);

 private:
  Write* writer_;
  const Schema* schema_;
};

// "Unexpected number of entries written to serializer, expected N entries,
// got M entries", kind Other.
IoError unexpected_entry_count_error(size_t expected, size_t written);

}  // namespace morvane
