/*
 * Implements the out-of-line parts of the borrowed views. A leaf keeps every 64-bit numeric kind
 * in one raw field and reinterprets the bits per kind on the way in and out. A container holds
 * either a pointer and length into an OwnedValue's storage or two spans into a CompactDoc buffer.
 * The iterators choose their walk according to the backing the container was built over.
 */
#include "morvane/schema/document/reference_value.h"

#include <bit>

#include "morvane/schema/document/owned_value.h"

namespace morvane {

// --- ReferenceValueLeaf -----------------------------------------------------------

ReferenceValueLeaf ReferenceValueLeaf::f64(double value) {
  // bit_cast keeps the exact bits, so NaN payloads and -0.0 survive the round trip through
  // as_f64().
  return with_scalar(Kind::F64, std::bit_cast<uint64_t>(value));
}

std::optional<int64_t> ReferenceValueLeaf::as_i64() const {
  if (kind_ != Kind::I64) return std::nullopt;
  // Casting back undoes the cast in i64(): for example, -1 stored as 0xFFFFFFFFFFFFFFFF reads back
  // as -1.
  return static_cast<int64_t>(scalar_);
}

std::optional<double> ReferenceValueLeaf::as_f64() const {
  if (kind_ != Kind::F64) return std::nullopt;
  return std::bit_cast<double>(scalar_);
}

std::optional<DateTime> ReferenceValueLeaf::as_date() const {
  if (kind_ != Kind::Date) return std::nullopt;
  // Dates are stored as nanoseconds since the epoch, so this rebuilds the same instant.
  return DateTime::from_timestamp_nanos(static_cast<int64_t>(scalar_));
}

std::optional<bool> ReferenceValueLeaf::as_bool() const {
  if (kind_ != Kind::Bool) return std::nullopt;
  return scalar_ != 0;
}

std::optional<std::span<const uint8_t>> ReferenceValueLeaf::as_bytes() const {
  if (kind_ != Kind::Bytes) return std::nullopt;
  // Bytes share the text_ view, reinterpreted as unsigned bytes.
  return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text_.data()), text_.size());
}

std::optional<Ipv6Addr> ReferenceValueLeaf::as_ip_addr() const {
  if (kind_ != Kind::IpAddr) return std::nullopt;
  return ip_;
}

ValueType ReferenceValueLeaf::value_type() const {
  switch (kind_) {
    case Kind::Null:
      return ValueType::Null;
    case Kind::Str:
      return ValueType::String;
    case Kind::U64:
      return ValueType::U64;
    case Kind::I64:
      return ValueType::I64;
    case Kind::F64:
      return ValueType::F64;
    case Kind::Date:
      return ValueType::DateTime;
    case Kind::Facet:
      return ValueType::Facet;
    case Kind::Bytes:
      return ValueType::Bytes;
    case Kind::IpAddr:
      return ValueType::IpAddr;
    case Kind::Bool:
      return ValueType::Bool;
    case Kind::PreTokStr:
      return ValueType::PreTokStr;
  }
  return ValueType::Null;
}

// --- ReferenceValue -----------------------------------------------------------------

ReferenceValue ReferenceValue::owned_array(const OwnedValue* elements, size_t len) {
  // Only the pointer and length are kept. compact_ stays false, which steers iter_array() to the
  // owned walk.
  ReferenceValue value;
  value.kind_ = Kind::Array;
  value.elements_ = elements;
  value.len_ = len;
  return value;
}

ReferenceValue ReferenceValue::owned_object(const std::pair<std::string, OwnedValue>* members,
                                            size_t len) {
  ReferenceValue value;
  value.kind_ = Kind::Object;
  value.members_ = members;
  value.len_ = len;
  return value;
}

ReferenceValue ReferenceValue::compact_array(std::span<const uint8_t> buffer,
                                             std::span<const uint8_t> addr_list) {
  ReferenceValue value;
  value.kind_ = Kind::Array;
  value.compact_ = true;
  value.compact_buffer_ = buffer;
  value.compact_list_ = addr_list;
  return value;
}

ReferenceValue ReferenceValue::compact_object(std::span<const uint8_t> buffer,
                                              std::span<const uint8_t> addr_list) {
  // Same fields as an array; only the kind differs, and that is what makes iter_object() accept
  // it.
  ReferenceValue value = compact_array(buffer, addr_list);
  value.kind_ = Kind::Object;
  return value;
}

ValueType ReferenceValue::value_type() const {
  switch (kind_) {
    case Kind::Leaf:
      return leaf_.value_type();
    case Kind::Array:
      return ValueType::Array;
    case Kind::Object:
      return ValueType::Object;
  }
  return ValueType::Null;
}

ReferenceArrayIter ReferenceValue::iter_array() const {
  // Any non-array, leaves included, gets the default iterator, whose next() returns nullopt at
  // once.
  if (!is_array()) return ReferenceArrayIter();
  if (compact_) return ReferenceArrayIter(CompactDocArrayIter(compact_buffer_, compact_list_));
  return ReferenceArrayIter(elements_, len_);
}

ReferenceObjectIter ReferenceValue::iter_object() const {
  if (!is_object()) return ReferenceObjectIter();
  if (compact_) return ReferenceObjectIter(CompactDocObjectIter(compact_buffer_, compact_list_));
  return ReferenceObjectIter(members_, len_);
}

// --- iterators --------------------------------------------------------------------

std::optional<ReferenceValue> ReferenceArrayIter::next() {
  if (compact_) {
    std::optional<CompactDocValue> child = compact_->next();
    if (!child) return std::nullopt;
    return child->as_value();
  }
  // The owned walk counts the remaining length down, then returns the current element's view
  // before advancing the pointer.
  if (owned_len_ == 0) return std::nullopt;
  --owned_len_;
  return (owned_++)->as_value();
}

std::optional<ReferenceObjectIter::Member> ReferenceObjectIter::next() {
  if (compact_) {
    auto member = compact_->next();
    if (!member) return std::nullopt;
    return Member(member->first, member->second.as_value());
  }
  if (owned_len_ == 0) return std::nullopt;
  --owned_len_;
  // The key is a view into the owned member's string, so it is valid only while that member is
  // alive.
  const auto& member = *owned_++;
  return Member(member.first, member.second.as_value());
}

}  // namespace morvane
