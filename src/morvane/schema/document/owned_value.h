// OwnedValue: a document value that owns its data, as a tree.
//
// Kinds: Null, Str (UTF-8), PreTokStr, U64, I64, F64, Bool, Date, Facet, Bytes,
// Array (ordered values), Object (ordered (key, value) members, in insertion
// order; keys may repeat) and IpAddr. as_value() gives the borrowed
// ReferenceValue view through which indexing and encoding read any value.
// Trees are at most MAX_VALUE_NESTING_DEPTH containers deep when they come
// from JSON or from the store; the encoder refuses deeper ones. Plain value
// type, not synchronized.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "morvane/common/date_time.h"
#include "morvane/schema/document/reference_value.h"
#include "morvane/schema/document/value_type.h"
#include "morvane/schema/facet.h"
#include "morvane/schema/ip_addr.h"
#include "morvane/tokenizer/pre_tokenized_string.h"

namespace morvane {

// The most containers (arrays and objects) that may be nested in one value:
// a top-level array of scalars has depth 1. JSON conversion, the binary
// encoder and the decoder refuse anything deeper, which bounds their
// recursion on hostile input.
inline constexpr size_t MAX_VALUE_NESTING_DEPTH = 128;

class OwnedValue {
 public:
  enum class Kind : uint8_t {
    Null,
    Str,
    PreTokStr,
    U64,
    I64,
    F64,
    Bool,
    Date,
    Facet,
    Bytes,
    Array,
    Object,
    IpAddr,
  };
  using Array = std::vector<OwnedValue>;
  using Object = std::vector<std::pair<std::string, OwnedValue>>;

  // Null.
  OwnedValue() = default;

  static OwnedValue from_str(std::string text) {
    return OwnedValue(Storage(at<Kind::Str>, std::move(text)));
  }
  static OwnedValue from_pre_tok_str(PreTokenizedString value) {
    return OwnedValue(Storage(at<Kind::PreTokStr>, std::move(value)));
  }
  static OwnedValue from_u64(uint64_t value) { return OwnedValue(Storage(at<Kind::U64>, value)); }
  static OwnedValue from_i64(int64_t value) { return OwnedValue(Storage(at<Kind::I64>, value)); }
  static OwnedValue from_f64(double value) { return OwnedValue(Storage(at<Kind::F64>, value)); }
  static OwnedValue from_bool(bool value) { return OwnedValue(Storage(at<Kind::Bool>, value)); }
  static OwnedValue from_date(DateTime value) { return OwnedValue(Storage(at<Kind::Date>, value)); }
  static OwnedValue from_facet(Facet value) {
    return OwnedValue(Storage(at<Kind::Facet>, std::move(value)));
  }
  static OwnedValue from_bytes(std::vector<uint8_t> value) {
    return OwnedValue(Storage(at<Kind::Bytes>, std::move(value)));
  }
  static OwnedValue from_array(Array values) {
    return OwnedValue(Storage(at<Kind::Array>, std::move(values)));
  }
  static OwnedValue from_object(Object members) {
    return OwnedValue(Storage(at<Kind::Object>, std::move(members)));
  }
  static OwnedValue from_ip_addr(Ipv6Addr value) {
    return OwnedValue(Storage(at<Kind::IpAddr>, value));
  }

  // A deep copy of a borrowed value, kind by kind.
  static OwnedValue from_reference(const ReferenceValue& value);

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_null() const { return kind() == Kind::Null; }
  ValueType value_type() const;

  // The payload when the value has that kind, else nullptr / nullopt.
  const std::string* as_str() const { return std::get_if<index<Kind::Str>>(&v_); }
  const PreTokenizedString* as_pre_tok_str() const {
    return std::get_if<index<Kind::PreTokStr>>(&v_);
  }
  std::optional<uint64_t> as_u64() const { return get_scalar<Kind::U64>(); }
  std::optional<int64_t> as_i64() const { return get_scalar<Kind::I64>(); }
  std::optional<double> as_f64() const { return get_scalar<Kind::F64>(); }
  std::optional<bool> as_bool() const { return get_scalar<Kind::Bool>(); }
  std::optional<DateTime> as_date() const { return get_scalar<Kind::Date>(); }
  const Facet* as_facet() const { return std::get_if<index<Kind::Facet>>(&v_); }
  const std::vector<uint8_t>* as_bytes() const { return std::get_if<index<Kind::Bytes>>(&v_); }
  const Array* as_array() const { return std::get_if<index<Kind::Array>>(&v_); }
  const Object* as_object() const { return std::get_if<index<Kind::Object>>(&v_); }
  std::optional<Ipv6Addr> as_ip_addr() const { return get_scalar<Kind::IpAddr>(); }

  // The borrowed view of this value; valid while this value is alive and
  // unchanged.
  ReferenceValue as_value() const;

  // A readable rendering for logs and test failures, e.g.
  // {"a": [1u64, -2i64, "x"]}. Not a stable format.
  std::string debug_string() const;

  // Kind and payload equal; floats compare by bit pattern (so a NaN equals
  // itself and -0.0 differs from 0.0), which is what the encodings preserve.
  friend bool operator==(const OwnedValue& a, const OwnedValue& b);

 private:
  using Storage =
      std::variant<std::monostate, std::string, PreTokenizedString, uint64_t, int64_t, double, bool,
                   DateTime, Facet, std::vector<uint8_t>, Array, Object, Ipv6Addr>;

  explicit OwnedValue(Storage v) : v_(std::move(v)) {}

  // The storage alternative of each kind sits at the kind's index.
  template <Kind K>
  static constexpr size_t index = static_cast<size_t>(K);
  template <Kind K>
  static constexpr std::in_place_index_t<index<K>> at{};

  template <Kind K>
  auto get_scalar() const -> std::optional<std::variant_alternative_t<index<K>, Storage>> {
    if (const auto* value = std::get_if<index<K>>(&v_)) return *value;
    return std::nullopt;
  }

  Storage v_;
};

}  // namespace morvane
