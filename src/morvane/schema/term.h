// Term: one field and one value as a byte string whose byte order is the
// value order; the unit the inverted index maps to postings.
//
// Byte layout:
//   offset 0, 4 bytes   field id, u32 big-endian
//   offset 4, 1 byte    type code (type.h)
//   offset 5, rest      value bytes:
//     Str     UTF-8 text of one token         U64   8 bytes, big-endian
//     I64     8 bytes, big-endian i64_to_u64  F64   8 bytes, big-endian f64_to_u64
//     Bool    8 bytes, big-endian 0 or 1      Date  8 bytes, big-endian
//             i64_to_u64 of the nanoseconds truncated to whole seconds
//     Facet   encoded facet (0x00-separated)  Bytes raw bytes
//     IpAddr  16 octets in network order (big-endian u128)
//     Json    path (keys joined by 0x01), 0x00, the leaf's type code, then
//             the leaf's value bytes as above
// The bytes from offset 5 on are the term's serialized value, the key of the
// per-field term dictionary. ValueBytes views the bytes from offset 4 (type
// code and value) and decodes them. Term is a plain owned value, reused as a
// buffer by the indexer; not synchronized.
#pragma once

#include <compare>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "morvane/common/date_time.h"
#include "morvane/schema/facet.h"
#include "morvane/schema/field.h"
#include "morvane/schema/ip_addr.h"
#include "morvane/schema/numeric_mapping.h"
#include "morvane/schema/type.h"

namespace morvane {

// A type code followed by value bytes (a term from offset 4, or the leaf part
// of a JSON term). Borrows the bytes.
class ValueBytes {
 public:
  explicit ValueBytes(std::span<const uint8_t> data) : data_(data) {}

  // The type, or nullopt when the first byte is not a type code (or absent).
  std::optional<Type> try_typ() const;
  // The type. Requires a valid type code: anything else stops with "The term
  // has an invalid type code" (terms are built by the engine).
  Type typ() const;

  // The bytes after the type code.
  std::span<const uint8_t> value_bytes() const { return data_.empty() ? data_ : data_.subspan(1); }
  // The type code and the value bytes.
  std::span<const uint8_t> as_serialized() const { return data_; }

  // The decoded value when the type matches and the value bytes have the
  // type's width (8 bytes for numbers, bools and dates, 16 for IP addresses;
  // Str must be valid UTF-8), else nullopt.
  std::optional<std::string_view> as_str() const;
  std::optional<uint64_t> as_u64() const;
  std::optional<int64_t> as_i64() const;
  std::optional<double> as_f64() const;
  std::optional<bool> as_bool() const;
  std::optional<DateTime> as_date() const;
  std::optional<Facet> as_facet() const;
  std::optional<std::span<const uint8_t>> as_bytes() const;
  std::optional<Ipv6Addr> as_ip_addr() const;
  // A JSON value: the encoded path (before the 0x00 end-of-path byte) and the
  // leaf's type code and value. nullopt when the type is not Json or the path
  // has no end byte followed by a type code.
  std::optional<std::pair<std::string_view, ValueBytes>> as_json() const;

  // "type=U64, 5"; JSON values as "type=Json, path=a.b, type=I64, 5" with 0x01
  // shown as '.'; a value that cannot be decoded as "<undecodable value>".
  std::string debug_string() const;

 private:
  std::optional<uint64_t> fixed_u64(Type expected) const;

  std::span<const uint8_t> data_;
};

class Term {
 public:
  static constexpr size_t HEADER_LEN = 5;

  // A term of `type` on `field` with no value bytes.
  static Term with_type_and_field(Type type, Field field);

  static Term from_field_text(Field field, std::string_view text);
  static Term from_field_u64(Field field, uint64_t value);
  static Term from_field_i64(Field field, int64_t value);
  static Term from_field_f64(Field field, double value);
  static Term from_field_bool(Field field, bool value);
  // Truncated to whole seconds, towards zero.
  static Term from_field_date(Field field, DateTime value);
  static Term from_field_facet(Field field, const Facet& facet);
  static Term from_field_bytes(Field field, std::span<const uint8_t> bytes);
  static Term from_field_ip_addr(Field field, Ipv6Addr addr);
  // A JSON term prefix: header (field, Json), the encoded path of the text
  // form `path_text` (json_path_writer.h) and the end-of-path byte; append
  // the leaf with append_type_and_str or append_type_and_fast_value. Requires:
  // no key of the path contains NUL.
  static Term from_field_json_path(Field field, std::string_view path_text, bool expand_dots);

  // Takes the bytes of a complete term. Requires: at least HEADER_LEN bytes.
  static Term wrap(std::vector<uint8_t> bytes);

  Field field() const;
  // Stops with "The term has an invalid type code" on a corrupted code byte.
  Type typ() const { return value().typ(); }
  // Type code and value bytes (from offset 4).
  ValueBytes value() const { return ValueBytes(std::span<const uint8_t>(data_).subspan(4)); }
  // The value bytes (from offset 5): the term dictionary key.
  std::span<const uint8_t> serialized_value_bytes() const {
    return std::span<const uint8_t>(data_).subspan(HEADER_LEN);
  }
  // All bytes, header included.
  std::span<const uint8_t> serialized_term() const { return data_; }
  // Number of value bytes.
  size_t len_bytes() const { return data_.size() - HEADER_LEN; }

  // Rewrites the header and drops the value bytes.
  void set_field_and_type(Field field, Type type);
  // Keeps the field, sets the type, drops the value bytes.
  void clear_with_type(Type type);

  // Each setter sets the type and replaces the value bytes with the mapping.
  void set_u64(uint64_t value);
  void set_i64(int64_t value);
  void set_f64(double value);
  void set_bool(bool value);
  void set_date(DateTime value);
  void set_ip_addr(Ipv6Addr addr);
  void set_text(std::string_view text);
  void set_bytes(std::span<const uint8_t> bytes);

  // Appends raw bytes after the current value bytes.
  void append_bytes(std::span<const uint8_t> bytes);
  void append_bytes(std::string_view bytes);
  // Appends an encoded JSON path and the end-of-path byte 0x00. Requires: the
  // path holds no 0x00 ("assertion failed: !bytes.contains(&JSON_END_OF_PATH)").
  void append_json_path(std::string_view encoded_path);
  // Appends Str's code and `text`.
  void append_type_and_str(std::string_view text);
  // Appends the type code of T (u64, i64, f64, bool or DateTime) and the
  // 8-byte big-endian mapped value (dates truncated to seconds).
  template <class T>
  requires std::same_as<T, uint64_t> || std::same_as<T, int64_t> || std::same_as<T, double> ||
      std::same_as<T, bool> || std::same_as<T, DateTime>
  void append_type_and_fast_value(T value) {
    if constexpr (std::same_as<T, uint64_t>) {
      append_code_and_u64(Type::U64, value);
    } else if constexpr (std::same_as<T, int64_t>) {
      append_code_and_u64(Type::I64, i64_to_u64(value));
    } else if constexpr (std::same_as<T, double>) {
      append_code_and_u64(Type::F64, f64_to_u64(value));
    } else if constexpr (std::same_as<T, bool>) {
      append_code_and_u64(Type::Bool, bool_to_u64(value));
    } else {
      append_code_and_u64(Type::Date, date_to_term_u64(value));
    }
  }

  // Keeps the first `len` value bytes. Requires: len <= len_bytes().
  void truncate_value_bytes(size_t len);

  // "Term(field=3, type=U64, 5)"; JSON terms as
  // "Term(field=3, type=Json, path=a.b, type=Str, \"x\")".
  std::string debug_string() const;

  friend bool operator==(const Term&, const Term&) = default;
  friend auto operator<=>(const Term&, const Term&) = default;

 private:
  Term() : data_(HEADER_LEN, 0) { data_.reserve(HEADER_LEN + 8); }
  void set_value_u64(Type type, uint64_t mapped);
  void append_code_and_u64(Type type, uint64_t mapped);

  std::vector<uint8_t> data_;
};

}  // namespace morvane

template <>
struct std::hash<morvane::Term> {
  size_t operator()(const morvane::Term& term) const noexcept {
    const auto bytes = term.serialized_term();
    return std::hash<std::string_view>()(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }
};
