// Decoding of the binary document encoding (layout in binary_serializer.h):
// BinaryValueDeserializer reads one value into an OwnedValue,
// BinaryObjectDeserializer the members of an object, and the document
// functions a whole stored document.
//
// The decoder is told the document-store format version: for version 1 a date
// payload counts microseconds (multiplied by 1,000 here, saturating), for
// later versions nanoseconds. Decoding is total over arbitrary bytes; damaged
// input gives these I/O errors:
//   fixed-width payload cut short      UnexpectedEof "failed to fill whole buffer"
//   length-prefixed payload cut short  UnexpectedEof "failed to fill whole buffer"
//   VInt cut short                     InvalidData "Reach end of buffer while reading VInt"
//   string that is not UTF-8           InvalidData "stream did not contain valid UTF-8"
//   bool byte other than 0 or 1        InvalidData "invalid bool value on deserialization, data
//   corrupted" type code above 13                 InvalidData "Invalid value type id: N" extended
//   code other than 0         InvalidData "No extended field type is associated with code N"
//   pre-tokenized JSON unreadable      Other "Failed to parse string data as PreTokenizedString."
//   legacy JSON object unreadable      InvalidData "Failed to parse string data as JSON object."
//   object key not a string (code 0)   InvalidData "Expected a string as object key, got value type
//   id N" more than MAX_VALUE_NESTING_DEPTH nested containers
//                                      InvalidData "value is nested deeper than 128 levels"
// Counts read from the input never size an allocation beyond what the
// remaining bytes could hold. Bytes after the document are left unread.
// Deserializers borrow their reader; single-threaded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "morvane/common/byte_reader.h"
#include "morvane/common/io_error.h"
#include "morvane/common/result.h"
#include "morvane/schema/document/compact_doc.h"
#include "morvane/schema/document/owned_value.h"
#include "morvane/schema/field.h"

namespace morvane {

class BinaryValueDeserializer {
 public:
  // `depth` is the number of containers around the value to be read.
  BinaryValueDeserializer(ByteReader& reader, uint32_t doc_store_version, size_t depth = 0)
      : reader_(&reader), version_(doc_store_version), depth_(depth) {}

  // Reads one value (type code and payload) and advances the reader past it.
  Result<OwnedValue, IoError> deserialize_value();

 private:
  [[gnu::noinline]] Result<OwnedValue, IoError> deserialize_leaf(uint8_t code);
  Result<OwnedValue, IoError> deserialize_array();
  Result<OwnedValue, IoError> deserialize_object();
  Result<OwnedValue, IoError> deserialize_extended();
  Result<OwnedValue, IoError> deserialize_legacy_json_object();

  ByteReader* reader_;
  uint32_t version_;
  size_t depth_;
};

// Reads the members of an object whose type code (13) has been consumed.
class BinaryObjectDeserializer {
 public:
  // Reads the member count. `depth` counts the containers around the object,
  // which itself must still fit the nesting limit.
  static Result<BinaryObjectDeserializer, IoError> begin(ByteReader& reader,
                                                         uint32_t doc_store_version, size_t depth);

  size_t num_members() const { return num_members_; }
  // The next (key, value), or nullopt once every member has been read.
  Result<std::optional<std::pair<std::string, OwnedValue>>, IoError> next_entry();

 private:
  BinaryObjectDeserializer(ByteReader& reader, uint32_t version, size_t depth, size_t num_members)
      : reader_(&reader), version_(version), depth_(depth), num_members_(num_members) {}

  ByteReader* reader_;
  uint32_t version_;
  size_t depth_;
  size_t num_members_;
  size_t read_ = 0;
};

// Reads one document: its stored (field, value) pairs in stored order.
Result<std::vector<std::pair<Field, OwnedValue>>, IoError> deserialize_doc_field_values(
    ByteReader& reader, uint32_t doc_store_version);

// The same as a CompactDoc. A field id above 65535 fails with InvalidData
// "Field id N does not fit the 16-bit field ids of documents".
Result<CompactDoc, IoError> deserialize_compact_doc(ByteReader& reader, uint32_t doc_store_version);

}  // namespace morvane
