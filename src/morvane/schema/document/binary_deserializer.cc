/*
 * Decodes the binary document encoding into OwnedValues. deserialize_value reads a one-byte type
 * code and sends arrays and objects to their own methods and everything else to deserialize_leaf.
 * Each child is read by a new BinaryValueDeserializer or through BinaryObjectDeserializer, one
 * level deeper, and the array, object and legacy JSON paths check the depth against
 * MAX_VALUE_NESTING_DEPTH before reading anything further. Every deserializer shares one
 * ByteReader that moves forward as it reads, so values must be read in stored order. A document is
 * a VInt pair count followed by (u32 field id, value) pairs.
 */
#include "morvane/schema/document/binary_deserializer.h"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>
#include <string_view>

#include "morvane/common/binary_serializable.h"
#include "morvane/common/little_endian.h"
#include "morvane/common/vint.h"
#include "morvane/schema/document/binary_serializer.h"
#include "morvane/schema/document/json_value_conversion.h"
#include "morvane/schema/numeric_mapping.h"

namespace morvane {
namespace {

// The array, object and legacy JSON checks all use this one error, so every way of nesting too
// deep gives the same message.
IoError too_deep_error() {
  return IoError::invalid_data("value is nested deeper than " +
                               std::to_string(MAX_VALUE_NESTING_DEPTH) + " levels");
}

// Strings are length-prefixed and must be valid UTF-8; all text payloads and object keys are read
// through here.
Result<std::string, IoError> read_string(ByteReader& reader) {
  return BinarySerializable<std::string>::deserialize(reader);
}

}  // namespace

Result<OwnedValue, IoError> BinaryValueDeserializer::deserialize_value() {
  // Containers recurse through here; keeping this frame and the container
  // frames small (leaves are decoded out of line) keeps the deepest allowed
  // nesting far from the stack limit.
  MORVANE_ASSIGN_OR_RETURN(const uint8_t code, reader_->read_u8());
  // Only these two codes recurse here; deserialize_leaf is kept out of line so each recursive
  // frame stays small.
  if (code == value_codes::ARRAY_CODE) return deserialize_array();
  if (code == value_codes::OBJECT_CODE) return deserialize_object();
  return deserialize_leaf(code);
}

Result<OwnedValue, IoError> BinaryValueDeserializer::deserialize_leaf(uint8_t code) {
  ByteReader& reader = *reader_;
  switch (code) {
    case value_codes::TEXT_CODE: {
      MORVANE_ASSIGN_OR_RETURN(std::string text, read_string(reader));
      return OwnedValue::from_str(std::move(text));
    }
    case value_codes::U64_CODE: {
      MORVANE_ASSIGN_OR_RETURN(const uint64_t value, reader.read_u64_le());
      return OwnedValue::from_u64(value);
    }
    case value_codes::I64_CODE: {
      MORVANE_ASSIGN_OR_RETURN(const uint64_t value, reader.read_u64_le());
      // The stored 64 bits are reinterpreted as two's complement, so 0xFFFFFFFFFFFFFFFF decodes to
      // -1.
      return OwnedValue::from_i64(static_cast<int64_t>(value));
    }
    case value_codes::HIERARCHICAL_FACET_CODE: {
      MORVANE_ASSIGN_OR_RETURN(std::string encoded, read_string(reader));
      return OwnedValue::from_facet(Facet::from_encoded(std::move(encoded)));
    }
    case value_codes::BYTES_CODE: {
      // The length comes from a VInt; if fewer bytes than that remain, read_exact fails and the
      // error is passed up.
      MORVANE_ASSIGN_OR_RETURN(const uint64_t len, VInt::deserialize_u64(reader));
      MORVANE_ASSIGN_OR_RETURN(auto bytes, reader.read_exact(len));
      return OwnedValue::from_bytes(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    }
    case value_codes::DATE_CODE: {
      MORVANE_ASSIGN_OR_RETURN(const uint64_t raw, reader.read_u64_le());
      // The count is signed, so raw values above INT64_MAX become negative counts before the
      // version picks the unit.
      const auto count = static_cast<int64_t>(raw);
      return OwnedValue::from_date(version_ == 1 ? DateTime::from_timestamp_micros(count)
                                                 : DateTime::from_timestamp_nanos(count));
    }
    case value_codes::F64_CODE: {
      MORVANE_ASSIGN_OR_RETURN(const uint64_t key, reader.read_u64_le());
      // The stored key is turned back into a double by the shared numeric mapping, not read as raw
      // IEEE bits.
      return OwnedValue::from_f64(u64_to_f64(key));
    }
    case value_codes::EXT_CODE:
      return deserialize_extended();
    case value_codes::JSON_OBJ_CODE:
      return deserialize_legacy_json_object();
    case value_codes::BOOL_CODE: {
      MORVANE_ASSIGN_OR_RETURN(const uint8_t byte, reader.read_u8());
      // Any byte other than 0 or 1 is rejected as corruption instead of being read as true.
      if (byte > 1)
        return Err(IoError::invalid_data("invalid bool value on deserialization, data corrupted"));
      return OwnedValue::from_bool(byte == 1);
    }
    case value_codes::IP_CODE: {
      MORVANE_ASSIGN_OR_RETURN(auto raw, reader.read_exact(16));
      // The 16 bytes are two little-endian halves with the low half first, so bytes 8 to 15 become
      // the top 64 bits of the address.
      const u128 low = load_u64_le(raw.data());
      const u128 high = load_u64_le(raw.data() + 8);
      return OwnedValue::from_ip_addr(Ipv6Addr::from_u128(high << 64 | low));
    }
    case value_codes::NULL_CODE:
      return OwnedValue();
    default:
      return Err(IoError::invalid_data("Invalid value type id: " + std::to_string(code)));
  }
}

Result<OwnedValue, IoError> BinaryValueDeserializer::deserialize_object() {
  // begin checks the depth and reads the count; members are then read one at a time at depth_ + 1.
  MORVANE_ASSIGN_OR_RETURN(auto object,
                           BinaryObjectDeserializer::begin(*reader_, version_, depth_));
  OwnedValue::Object members;
  // Every member takes at least two bytes (a key's code and length).
  members.reserve(std::min(object.num_members(), reader_->len() / 2));
  while (true) {
    // An error on any member returns at once and drops the members read so far.
    MORVANE_ASSIGN_OR_RETURN(auto member, object.next_entry());
    if (!member) break;
    members.push_back(std::move(*member));
  }
  return OwnedValue::from_object(std::move(members));
}

Result<OwnedValue, IoError> BinaryValueDeserializer::deserialize_array() {
  // The check comes before the count is read, so even an empty array at the limit depth fails.
  if (depth_ >= MAX_VALUE_NESTING_DEPTH) return Err(too_deep_error());
  MORVANE_ASSIGN_OR_RETURN(const uint64_t count, VInt::deserialize_u64(*reader_));
  OwnedValue::Array elements;
  // Every element takes at least one byte.
  elements.reserve(static_cast<size_t>(std::min<uint64_t>(count, reader_->len())));
  // Every element sits at the same depth, so one inner deserializer serves the whole loop.
  BinaryValueDeserializer inner(*reader_, version_, depth_ + 1);
  for (uint64_t i = 0; i < count; ++i) {
    MORVANE_ASSIGN_OR_RETURN(OwnedValue element, inner.deserialize_value());
    elements.push_back(std::move(element));
  }
  return OwnedValue::from_array(std::move(elements));
}

Result<OwnedValue, IoError> BinaryValueDeserializer::deserialize_extended() {
  MORVANE_ASSIGN_OR_RETURN(const uint8_t ext_code, reader_->read_u8());
  if (ext_code != value_codes::TOK_STR_EXT_CODE) {
    return Err(IoError::invalid_data("No extended field type is associated with code " +
                                     std::to_string(ext_code)));
  }
  MORVANE_ASSIGN_OR_RETURN(std::string json_text, read_string(*reader_));
  // An empty result here becomes an Other error, not InvalidData.
  auto value = PreTokenizedString::from_json_text(json_text);
  if (!value) {
    return Err(IoError(IoErrorKind::Other, "Failed to parse string data as PreTokenizedString."));
  }
  return OwnedValue::from_pre_tok_str(std::move(value).value());
}

Result<OwnedValue, IoError> BinaryValueDeserializer::deserialize_legacy_json_object() {
  if (depth_ >= MAX_VALUE_NESTING_DEPTH) return Err(too_deep_error());
  MORVANE_ASSIGN_OR_RETURN(std::string json_text, read_string(*reader_));
  // The parser is iterative and, with exceptions off, reports failure as a
  // discarded value; the conversion below bounds the nesting.
  const nlohmann::json json = nlohmann::json::parse(json_text, nullptr, /*allow_exceptions=*/false);
  // A parse failure yields a discarded value, which is not an object, so it is rejected here
  // together with non-object JSON.
  if (!json.is_object())
    return Err(IoError::invalid_data("Failed to parse string data as JSON object."));
  // The conversion gets only the nesting budget that remains. For example, at depth_ 120 with a
  // limit of 128, the JSON may nest 8 levels.
  auto value = owned_value_from_json(json, MAX_VALUE_NESTING_DEPTH - depth_);
  if (!value) return Err(too_deep_error());
  return std::move(value).value();
}

Result<BinaryObjectDeserializer, IoError> BinaryObjectDeserializer::begin(
    ByteReader& reader, uint32_t doc_store_version, size_t depth) {
  if (depth >= MAX_VALUE_NESTING_DEPTH) return Err(too_deep_error());
  MORVANE_ASSIGN_OR_RETURN(const uint64_t count, VInt::deserialize_u64(reader));
  // The stored count is halved to give the member count, so 6 gives 3 and an odd count rounds
  // down.
  return BinaryObjectDeserializer(reader, doc_store_version, depth, static_cast<size_t>(count / 2));
}

Result<std::optional<std::pair<std::string, OwnedValue>>, IoError>
BinaryObjectDeserializer::next_entry() {
  using Entry = std::optional<std::pair<std::string, OwnedValue>>;
  // read_ is raised before the entry is decoded, so a failed entry still counts as read.
  if (read_ == num_members_) return Entry();
  ++read_;
  MORVANE_ASSIGN_OR_RETURN(const uint8_t key_code, reader_->read_u8());
  // Keys must carry the text code; the key's code byte is checked before its string is read.
  if (key_code != value_codes::TEXT_CODE) {
    return Err(IoError::invalid_data("Expected a string as object key, got value type id " +
                                     std::to_string(key_code)));
  }
  MORVANE_ASSIGN_OR_RETURN(std::string key, read_string(*reader_));
  MORVANE_ASSIGN_OR_RETURN(
      OwnedValue value,
      BinaryValueDeserializer(*reader_, version_, depth_ + 1).deserialize_value());
  return Entry(std::in_place, std::move(key), std::move(value));
}

Result<std::vector<std::pair<Field, OwnedValue>>, IoError> deserialize_doc_field_values(
    ByteReader& reader, uint32_t doc_store_version) {
  MORVANE_ASSIGN_OR_RETURN(const uint64_t count, VInt::deserialize_u64(reader));
  std::vector<std::pair<Field, OwnedValue>> field_values;
  // Every pair takes at least five bytes (field id and type code).
  field_values.reserve(static_cast<size_t>(std::min<uint64_t>(count, reader.len() / 5)));
  for (uint64_t i = 0; i < count; ++i) {
    // Each pair starts with a 4-byte little-endian field id, followed by a top-level value at
    // depth 0.
    MORVANE_ASSIGN_OR_RETURN(const uint32_t field_id, reader.read_u32_le());
    MORVANE_ASSIGN_OR_RETURN(
        OwnedValue value, BinaryValueDeserializer(reader, doc_store_version).deserialize_value());
    field_values.emplace_back(Field(field_id), std::move(value));
  }
  return field_values;
}

Result<CompactDoc, IoError> deserialize_compact_doc(ByteReader& reader,
                                                    uint32_t doc_store_version) {
  MORVANE_ASSIGN_OR_RETURN(auto field_values,
                           deserialize_doc_field_values(reader, doc_store_version));
  CompactDoc doc;
  for (const auto& [field, value] : field_values) {
    // Ids are checked only after the whole document has decoded, so a decoding error is reported
    // before an out-of-range id.
    if (field.field_id() > std::numeric_limits<uint16_t>::max()) {
      return Err(IoError::invalid_data("Field id " + std::to_string(field.field_id()) +
                                       " does not fit the 16-bit field ids of documents"));
    }
    doc.add_field_value(field, value);
  }
  return doc;
}

}  // namespace morvane
