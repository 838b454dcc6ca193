/*
 * Writes values and documents in the binary layout: a type code byte and a payload, with integers
 * little-endian and lengths and counts as VInts. serialize_value writes leaves directly. For
 * arrays and objects it counts the children, opens a container serializer that writes the header,
 * and writes each child through a fresh BinaryValueSerializer one level deeper, so the depth limit
 * travels down the recursion. serialize_doc counts the stored fields first, because the pair count
 * precedes the pairs. Container end() and serialize_doc compare what was written with the
 * announced count.
 */
#include "morvane/schema/document/binary_serializer.h"

#include "morvane/common/binary_serializable.h"
#include "morvane/common/little_endian.h"
#include "morvane/common/vint.h"
#include "morvane/schema/document/owned_value.h"
#include "morvane/schema/numeric_mapping.h"

namespace morvane {
namespace {

IoResult write_u8(Write& writer, uint8_t value) { return binary_serialize(value, writer); }

IoResult write_code_and_u64(Write& writer, uint8_t code, uint64_t value) {
  MORVANE_TRY(write_u8(writer, code));
  return binary_serialize(value, writer);
}

IoResult write_code_and_bytes(Write& writer, uint8_t code, std::string_view bytes) {
  MORVANE_TRY(write_u8(writer, code));
  return serialize_str(bytes, writer);
}

// Kind InvalidInput here; the tests expect the decoder to report the same message with
// InvalidData.
IoError too_deep_error() {
  return IoError(
      IoErrorKind::InvalidInput,
      "value is nested deeper than " + std::to_string(MAX_VALUE_NESTING_DEPTH) + " levels");
}

}  // namespace

IoError unexpected_entry_count_error(size_t expected, size_t written) {
  return IoError(IoErrorKind::Other,
                 "Unexpected number of entries written to serializer, expected " +
                     std::to_string(expected) + " entries, got " + std::to_string(written) +
                     " entries");
}

// --- values -----------------------------------------------------------------------

IoResult BinaryValueSerializer::serialize_str(std::string_view text) {
  // Code 0 plus a length-prefixed body. Object keys go through here too, which is why code 0 comes
  // before every member value.
  return write_code_and_bytes(*writer_, value_codes::TEXT_CODE, text);
}

IoResult BinaryValueSerializer::serialize_leaf(const ReferenceValueLeaf& leaf) {
  using Kind = ReferenceValueLeaf::Kind;
  Write& w = *writer_;
  switch (leaf.kind()) {
    case Kind::Null:
      return write_u8(w, value_codes::NULL_CODE);
    case Kind::Str:
      return serialize_str(*leaf.as_str());
    case Kind::U64:
      return write_code_and_u64(w, value_codes::U64_CODE, *leaf.as_u64());
    case Kind::I64:
      // The cast keeps the two's complement bits, so -1 is written as eight 0xFF bytes.
      return write_code_and_u64(w, value_codes::I64_CODE, static_cast<uint64_t>(*leaf.as_i64()));
    case Kind::F64:
      // f64_to_u64 gives the order-preserving key rather than the raw bits; 1.0 is written as
      // 0xBFF0000000000000.
      return write_code_and_u64(w, value_codes::F64_CODE, f64_to_u64(*leaf.as_f64()));
    case Kind::Date:
      // Nanoseconds since the epoch; the cast keeps the bits of negative timestamps.
      return write_code_and_u64(w, value_codes::DATE_CODE,
                                static_cast<uint64_t>(leaf.as_date()->into_timestamp_nanos()));
    case Kind::Facet:
      return write_code_and_bytes(w, value_codes::HIERARCHICAL_FACET_CODE, *leaf.as_facet());
    case Kind::Bytes: {
      const auto bytes = *leaf.as_bytes();
      return write_code_and_bytes(
          w, value_codes::BYTES_CODE,
          std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
    case Kind::IpAddr: {
      const u128 value = leaf.as_ip_addr()->to_u128();
      // The code and both halves go out in one 17-byte write: the low 64 bits first, each half
      // little-endian.
      uint8_t raw[17];
      raw[0] = value_codes::IP_CODE;
      store_u64_le(raw + 1, static_cast<uint64_t>(value));
      store_u64_le(raw + 9, static_cast<uint64_t>(value >> 64));
      return w.write_all(std::span<const uint8_t>(raw, sizeof(raw)));
    }
    case Kind::Bool: {
      const uint8_t raw[2] = {value_codes::BOOL_CODE,
                              static_cast<uint8_t>(*leaf.as_bool() ? 1 : 0)};
      return w.write_all(std::span<const uint8_t>(raw, sizeof(raw)));
    }
    case Kind::PreTokStr: {
      auto json = leaf.as_pre_tok_str()->to_json_text();
      // Returns before any byte is written, so a failed conversion leaves the stream unchanged.
      if (!json)
        return Err(IoError(IoErrorKind::Other, "Failed to dump PreTokenizedString to json."));
      const uint8_t raw[2] = {value_codes::EXT_CODE, value_codes::TOK_STR_EXT_CODE};
      MORVANE_TRY(w.write_all(std::span<const uint8_t>(raw, sizeof(raw))));
      // Qualified because, inside this member function, the unqualified name would find the member
      // serialize_str, which would write a text code first.
      return ::morvane::serialize_str(*json, w);
    }
  }
  // Reached only for a kind outside the listed enumerators.
  return Ok();
}

IoResult BinaryValueSerializer::serialize_value(const ReferenceValue& value) {
  if (const ReferenceValueLeaf* leaf = value.as_leaf()) return serialize_leaf(*leaf);
  // Leaves pass at any depth, so the limit counts containers only: with a limit of 128, containers
  // at depths 0 to 127 are accepted. Checking here skips the counting walk for an over-deep
  // container.
  if (depth_ >= MAX_VALUE_NESTING_DEPTH) return Err(too_deep_error());
  // Counting walks the container once more; it reads only addresses or
  // pointers, never copies values.
  size_t count = 0;
  if (value.is_array()) {
    // The element count must be in the header before any element, hence the separate first walk.
    for (auto it = value.iter_array(); it.next();) ++count;
    MORVANE_ASSIGN_OR_RETURN(auto array, BinaryArraySerializer::begin(*writer_, count, depth_));
    for (const ReferenceValue& element : value.iter_array())
      MORVANE_TRY(array.serialize_element(element));
    return array.end();
  }
  for (auto it = value.iter_object(); it.next();) ++count;
  MORVANE_ASSIGN_OR_RETURN(auto object, BinaryObjectSerializer::begin(*writer_, count, depth_));
  for (const auto& [key, member] : value.iter_object())
    MORVANE_TRY(object.serialize_entry(key, member));
  return object.end();
}

// --- containers -------------------------------------------------------------------

Result<BinaryArraySerializer, IoError> BinaryArraySerializer::begin(Write& writer,
                                                                    size_t num_elements,
                                                                    size_t depth) {
  // depth counts the enclosing containers, so an array at depth 0 passes and one at depth 128
  // fails before writing anything.
  if (depth >= MAX_VALUE_NESTING_DEPTH) return Err(too_deep_error());
  MORVANE_TRY(write_u8(writer, value_codes::ARRAY_CODE));
  MORVANE_TRY(VInt{num_elements}.serialize(writer));
  return BinaryArraySerializer(writer, num_elements, depth);
}

IoResult BinaryArraySerializer::serialize_element(const ReferenceValue& element) {
  // Counted before writing, so a failed element still counts; end() compares counts only.
  ++written_;
  return BinaryValueSerializer(*writer_, depth_ + 1).serialize_value(element);
}

IoResult BinaryArraySerializer::end() {
  if (written_ != expected_) return Err(unexpected_entry_count_error(expected_, written_));
  return Ok();
}

Result<BinaryObjectSerializer, IoError> BinaryObjectSerializer::begin(Write& writer,
                                                                      size_t num_members,
                                                                      size_t depth) {
  if (depth >= MAX_VALUE_NESTING_DEPTH) return Err(too_deep_error());
  MORVANE_TRY(write_u8(writer, value_codes::OBJECT_CODE));
  // The header holds twice the member count, one key and one value per member; 3 members give 6.
  MORVANE_TRY(VInt{num_members * 2}.serialize(writer));
  return BinaryObjectSerializer(writer, num_members * 2, depth);
}

IoResult BinaryObjectSerializer::serialize_entry(std::string_view key,
                                                 const ReferenceValue& value) {
  // Adds 2 per entry to match the doubled header count.
  written_ += 2;
  // The key and the value both sit one level deeper than the object.
  BinaryValueSerializer inner(*writer_, depth_ + 1);
  MORVANE_TRY(inner.serialize_str(key));
  return inner.serialize_value(value);
}

IoResult BinaryObjectSerializer::end() {
  if (written_ != expected_) return Err(unexpected_entry_count_error(expected_, written_));
  return Ok();
}

// --- documents ----------------------------------------------------------------------

IoResult BinaryDocumentSerializer::serialize_doc(const CompactDoc& doc) {
  // The VInt count comes before the pairs, so the stored pairs are counted first. Both loops skip
  // unstored fields with the same schema test.
  size_t expected = 0;
  for (const auto& [field, value] : doc.field_values()) {
    if (schema_->get_field_entry(field).is_stored()) ++expected;
  }
  MORVANE_TRY(VInt{expected}.serialize(*writer_));
  size_t written = 0;
  for (const auto& [field, value] : doc.field_values()) {
    if (!schema_->get_field_entry(field).is_stored()) continue;
    // The field id goes through binary_serialize (a little-endian u32 per the layout), then the
    // value at depth 0.
    MORVANE_TRY(binary_serialize(field.field_id(), *writer_));
    MORVANE_TRY(BinaryValueSerializer(*writer_).serialize_value(value.as_value()));
    ++written;
  }
  // Fails with the entry count error if the counting pass and the writing pass disagree.
  if (written != expected) return Err(unexpected_entry_count_error(expected, written));
  return Ok();
}

}  // namespace morvane
