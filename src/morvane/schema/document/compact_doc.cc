/*
 * Keeps a document's values in one growing byte buffer and reads them back as views. Adding a
 * value appends its bytes and returns a ValueAddr: a kind plus a 32-bit word that is either the
 * value's offset in the buffer or, for null and bool, the value itself. Each field's root address
 * goes into root_ with a 16-bit field id, in insertion order. A container is appended after its
 * children, as a length-prefixed list of child addresses, so CompactDocValue and the array and
 * object iterators decode any value lazily from the buffer and an address. Reads check every
 * offset and length, and inconsistency stops with a fatal check rather than an error.
 */
#include "morvane/schema/document/compact_doc.h"

#include <cstring>
#include <limits>
#include <memory>

#include "morvane/common/check.h"
#include "morvane/common/little_endian.h"
#include "morvane/common/vint.h"

namespace morvane {
namespace {

// The buffer is written only by CompactDoc itself, so a read that fails
// means memory corruption or a bug, never bad input.
constexpr const char* CORRUPTED = "assertion failed: CompactDoc value buffer is consistent";

// Reads a VInt length at offset, then exactly that many bytes; the result is a view into buffer.
// An offset equal to the size passes the first check and then fails on the VInt read.
std::span<const uint8_t> read_len_prefixed(std::span<const uint8_t> buffer, uint32_t offset) {
  MORVANE_CHECK(offset <= buffer.size(), CORRUPTED);
  ByteReader reader(buffer.subspan(offset));
  auto len = VInt::deserialize_u64(reader);
  MORVANE_CHECK(len.has_value(), CORRUPTED);
  auto bytes = reader.read_exact(*len);
  MORVANE_CHECK(bytes.has_value(), CORRUPTED);
  return *bytes;
}

uint64_t read_u64_bits(std::span<const uint8_t> buffer, uint32_t offset) {
  // Written as two conditions so that size - 8 cannot wrap around for buffers shorter than 8
  // bytes.
  MORVANE_CHECK(buffer.size() >= 8 && offset <= buffer.size() - 8, CORRUPTED);
  uint64_t bits;
  // memcpy because offsets need not be aligned; the bytes are in the host order in which
  // add_u64_bits copied them.
  std::memcpy(&bits, buffer.data() + offset, sizeof(bits));
  return bits;
}

std::string_view as_chars(std::span<const uint8_t> bytes) {
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Each entry is a kind byte and then a VInt word. An empty list ends the iteration; a malformed
// entry is a fatal check.
std::optional<ValueAddr> read_child_addr(ByteReader& list) {
  if (list.is_empty()) return std::nullopt;
  auto kind = list.read_u8();
  // A kind byte above Object, the highest value this check admits, cannot have come from
  // append_child_addr.
  MORVANE_CHECK(kind.has_value() && *kind <= static_cast<uint8_t>(CompactValueKind::Object),
                CORRUPTED);
  auto word = VInt::deserialize_u64(list);
  MORVANE_CHECK(word.has_value() && *word <= std::numeric_limits<uint32_t>::max(), CORRUPTED);
  return ValueAddr{static_cast<CompactValueKind>(*kind), static_cast<uint32_t>(*word)};
}

void append_child_addr(std::vector<uint8_t>& list, ValueAddr addr) {
  list.push_back(static_cast<uint8_t>(addr.kind));
  VInt::serialize_into_vec(addr.word, list);
}

}  // namespace

// --- views --------------------------------------------------------------------------

ReferenceValue CompactDocValue::as_value() const {
  // For Null and Bool the word holds the value itself, not an offset; every other kind reads from
  // the buffer at the word.
  const uint32_t offset = addr_.word;
  switch (addr_.kind) {
    case CompactValueKind::Null:
      return ReferenceValue();
    case CompactValueKind::Bool:
      return ReferenceValue(ReferenceValueLeaf::boolean(addr_.word != 0));
    case CompactValueKind::Str:
      return ReferenceValue(ReferenceValueLeaf::str(as_chars(read_len_prefixed(buffer_, offset))));
    case CompactValueKind::Facet:
      return ReferenceValue(
          ReferenceValueLeaf::facet(as_chars(read_len_prefixed(buffer_, offset))));
    case CompactValueKind::Bytes:
      return ReferenceValue(ReferenceValueLeaf::bytes(read_len_prefixed(buffer_, offset)));
    case CompactValueKind::U64:
      return ReferenceValue(ReferenceValueLeaf::u64(read_u64_bits(buffer_, offset)));
    case CompactValueKind::I64:
      return ReferenceValue(
          ReferenceValueLeaf::i64(static_cast<int64_t>(read_u64_bits(buffer_, offset))));
    case CompactValueKind::F64:
      return ReferenceValue(
          ReferenceValueLeaf::f64(std::bit_cast<double>(read_u64_bits(buffer_, offset))));
    case CompactValueKind::Date:
      return ReferenceValue(ReferenceValueLeaf::date(
          DateTime::from_timestamp_nanos(static_cast<int64_t>(read_u64_bits(buffer_, offset)))));
    case CompactValueKind::IpAddr: {
      // The same wrap-free bound as in read_u64_bits, for 16 bytes.
      MORVANE_CHECK(buffer_.size() >= 16 && offset <= buffer_.size() - 16, CORRUPTED);
      const u128 low = load_u64_le(buffer_.data() + offset);
      const u128 high = load_u64_le(buffer_.data() + offset + 8);
      // Low half first, matching add_value_leaf.
      return ReferenceValue(ReferenceValueLeaf::ip_addr(Ipv6Addr::from_u128(high << 64 | low)));
    }
    case CompactValueKind::PreTokStr: {
      // Pre-tokenized text is kept as JSON text and parsed again, into a new shared object, on
      // each read.
      auto parsed =
          PreTokenizedString::from_json_text(as_chars(read_len_prefixed(buffer_, offset)));
      MORVANE_CHECK(parsed.has_value(), CORRUPTED);
      return ReferenceValue(ReferenceValueLeaf::pre_tok_str(
          std::make_shared<const PreTokenizedString>(std::move(parsed).value())));
    }
    case CompactValueKind::Array:
      // Array and object views get the whole buffer, to resolve child addresses, along with the
      // list of those addresses.
      return ReferenceValue::compact_array(buffer_, read_len_prefixed(buffer_, offset));
    case CompactValueKind::Object:
      return ReferenceValue::compact_object(buffer_, read_len_prefixed(buffer_, offset));
  }
  return ReferenceValue();
}

std::optional<CompactDocValue> CompactDocArrayIter::next() {
  std::optional<ValueAddr> addr = read_child_addr(list_);
  if (!addr) return std::nullopt;
  return CompactDocValue(buffer_, *addr);
}

std::optional<std::pair<std::string_view, CompactDocValue>> CompactDocObjectIter::next() {
  std::optional<ValueAddr> key = read_child_addr(list_);
  if (!key) return std::nullopt;
  std::optional<ValueAddr> value = read_child_addr(list_);
  // Keys and values alternate in the list, so a key with no following value, or a key that is not
  // a string, means corruption.
  MORVANE_CHECK(key->kind == CompactValueKind::Str && value.has_value(), CORRUPTED);
  return std::make_pair(as_chars(read_len_prefixed(buffer_, key->word)),
                        CompactDocValue(buffer_, *value));
}

// --- CompactDoc -------------------------------------------------------------------------

uint32_t CompactDoc::next_offset() const {
  // Offsets are stored in 32 bits; checking the size before each append keeps every new offset
  // representable.
  MORVANE_CHECK(buffer_.size() <= std::numeric_limits<uint32_t>::max(),
                "assertion failed: a document's value buffer stays below 4 GiB");
  return static_cast<uint32_t>(buffer_.size());
}

ValueAddr CompactDoc::add_bytes_value(CompactValueKind kind, std::span<const uint8_t> bytes) {
  const uint32_t offset = next_offset();
  // Length prefix, then the bytes; an empty input appends only the zero length and still gets an
  // offset of its own.
  VInt::serialize_into_vec(bytes.size(), buffer_);
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  return ValueAddr{kind, offset};
}

ValueAddr CompactDoc::add_u64_bits(CompactValueKind kind, uint64_t bits) {
  const uint32_t offset = next_offset();
  uint8_t raw[8];
  // Host byte order through memcpy; read_u64_bits reads it back the same way.
  std::memcpy(raw, &bits, sizeof(bits));
  buffer_.insert(buffer_.end(), raw, raw + 8);
  return ValueAddr{kind, offset};
}

ValueAddr CompactDoc::add_value_leaf(const ReferenceValueLeaf& leaf) {
  using Kind = ReferenceValueLeaf::Kind;
  auto text_bytes = [](std::string_view text) {
    return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  };
  switch (leaf.kind()) {
    case Kind::Null:
      // Null and bool take no buffer space; the address alone carries them.
      return ValueAddr{CompactValueKind::Null, 0};
    case Kind::Bool:
      return ValueAddr{CompactValueKind::Bool, *leaf.as_bool() ? 1u : 0u};
    case Kind::Str:
      return add_bytes_value(CompactValueKind::Str, text_bytes(*leaf.as_str()));
    case Kind::Facet:
      return add_bytes_value(CompactValueKind::Facet, text_bytes(*leaf.as_facet()));
    case Kind::Bytes:
      return add_bytes_value(CompactValueKind::Bytes, *leaf.as_bytes());
    case Kind::U64:
      return add_u64_bits(CompactValueKind::U64, *leaf.as_u64());
    case Kind::I64:
      return add_u64_bits(CompactValueKind::I64, static_cast<uint64_t>(*leaf.as_i64()));
    case Kind::F64:
      // Raw IEEE bits here, not the serializer's order-preserving key, so the value comes back bit
      // for bit.
      return add_u64_bits(CompactValueKind::F64, std::bit_cast<uint64_t>(*leaf.as_f64()));
    case Kind::Date:
      return add_u64_bits(CompactValueKind::Date,
                          static_cast<uint64_t>(leaf.as_date()->into_timestamp_nanos()));
    case Kind::IpAddr: {
      const uint32_t offset = next_offset();
      const u128 value = leaf.as_ip_addr()->to_u128();
      uint8_t raw[16];
      // Explicit little-endian halves with the low half first, unlike the u64 kinds.
      store_u64_le(raw, static_cast<uint64_t>(value));
      store_u64_le(raw + 8, static_cast<uint64_t>(value >> 64));
      buffer_.insert(buffer_.end(), raw, raw + 16);
      return ValueAddr{CompactValueKind::IpAddr, offset};
    }
    case Kind::PreTokStr: {
      auto json = leaf.as_pre_tok_str()->to_json_text();
      // Here a JSON conversion failure is fatal, whereas the serializer returns an error for it.
      MORVANE_CHECK(json.has_value(), "Failed to dump PreTokenizedString to json.");
      return add_bytes_value(CompactValueKind::PreTokStr, text_bytes(*json));
    }
  }
  return ValueAddr{CompactValueKind::Null, 0};
}

ValueAddr CompactDoc::add_value(const ReferenceValue& value) {
  if (const ReferenceValueLeaf* leaf = value.as_leaf()) return add_value_leaf(*leaf);
  // Children go into the buffer first; the container is then the list of
  // their addresses.
  std::vector<uint8_t> addr_list;
  if (value.is_array()) {
    for (const ReferenceValue& element : value.iter_array()) {
      // The recursion appends each child's bytes before this container's list, while the child
      // addresses collect in addr_list.
      append_child_addr(addr_list, add_value(element));
    }
    return add_bytes_value(CompactValueKind::Array, addr_list);
  }
  for (const auto& [key, member] : value.iter_object()) {
    // Each key is stored as a string value of its own, so the object iterator can read it through
    // read_len_prefixed like any string.
    const ValueAddr key_addr = add_value_leaf(ReferenceValueLeaf::str(key));
    const ValueAddr member_addr = add_value(member);
    // The key's address comes first, then the member's, which is the pairing
    // CompactDocObjectIter::next expects.
    append_child_addr(addr_list, key_addr);
    append_child_addr(addr_list, member_addr);
  }
  return add_bytes_value(CompactValueKind::Object, addr_list);
}

void CompactDoc::push_root(Field field, ValueAddr addr) {
  // The narrowing to 16 bits is exact, because add_field_value checked the id first.
  root_.push_back(FieldValueAddr{static_cast<uint16_t>(field.field_id()), addr});
}

void CompactDoc::add_field_value(Field field, const ReferenceValue& value) {
  // Checked before anything is written, so a refused value leaves no trace.
  MORVANE_CHECK(field.field_id() <= std::numeric_limits<uint16_t>::max(),
                "support only up to u16::MAX field ids");
  push_root(field, add_value(value));
}

void CompactDoc::add_text(Field field, std::string_view text) {
  add_field_value(field, ReferenceValue(ReferenceValueLeaf::str(text)));
}
void CompactDoc::add_u64(Field field, uint64_t value) {
  add_field_value(field, ReferenceValue(ReferenceValueLeaf::u64(value)));
}
void CompactDoc::add_i64(Field field, int64_t value) {
  add_field_value(field, ReferenceValue(ReferenceValueLeaf::i64(value)));
}
void CompactDoc::add_f64(Field field, double value) {
  add_field_value(field, ReferenceValue(ReferenceValueLeaf::f64(value)));
}
void CompactDoc::add_bool(Field field, bool value) {
  add_field_value(field, ReferenceValue(ReferenceValueLeaf::boolean(value)));
}
void CompactDoc::add_date(Field field, DateTime value) {
  add_field_value(field, ReferenceValue(ReferenceValueLeaf::date(value)));
}
void CompactDoc::add_facet(Field field, const Facet& facet) {
  add_field_value(field, ReferenceValue(ReferenceValueLeaf::facet(facet.encoded_str())));
}
void CompactDoc::add_bytes(Field field, std::span<const uint8_t> bytes) {
  add_field_value(field, ReferenceValue(ReferenceValueLeaf::bytes(bytes)));
}
void CompactDoc::add_ip_addr(Field field, Ipv6Addr addr) {
  add_field_value(field, ReferenceValue(ReferenceValueLeaf::ip_addr(addr)));
}
void CompactDoc::add_pre_tokenized_text(Field field, const PreTokenizedString& value) {
  // Borrowing is enough: add_value_leaf turns the text into JSON bytes in the buffer during this
  // call, so nothing refers to value afterwards.
  add_field_value(field, ReferenceValue(ReferenceValueLeaf::borrowed_pre_tok_str(value)));
}

CompactDoc::FieldValue CompactDoc::field_value(size_t i) const {
  MORVANE_CHECK(i < root_.size(), "assertion failed: index < self.len()");
  return FieldValue(Field(root_[i].field), CompactDocValue(buffer_, root_[i].addr));
}

std::vector<CompactDocValue> CompactDoc::get_all(Field field) const {
  std::vector<CompactDocValue> values;
  for (const FieldValueAddr& entry : root_) {
    // A linear scan of all roots in insertion order, so repeated fields come back in the order
    // they were added.
    if (entry.field == field.field_id()) values.emplace_back(buffer_, entry.addr);
  }
  return values;
}

std::optional<CompactDocValue> CompactDoc::get_first(Field field) const {
  for (const FieldValueAddr& entry : root_) {
    // The earliest added value of the field, or nullopt when the field never appears.
    if (entry.field == field.field_id()) return CompactDocValue(buffer_, entry.addr);
  }
  return std::nullopt;
}

std::vector<std::pair<Field, OwnedValue>> CompactDoc::to_owned_field_values() const {
  std::vector<std::pair<Field, OwnedValue>> values;
  values.reserve(root_.size());
  for (const FieldValue& pair : field_values()) {
    // Converts each root view with OwnedValue::from_reference, one entry per root, in insertion
    // order.
    values.emplace_back(pair.first, OwnedValue::from_reference(pair.second.as_value()));
  }
  return values;
}

}  // namespace morvane
