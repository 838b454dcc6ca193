// FieldType: the type of a schema field together with its options, and the
// derived properties the engine asks of a field (indexed, record option,
// field norms, fast, stored).
//
// A tagged union whose tag order (Str, U64, I64, F64, Bool, Date, Facet,
// Bytes, JsonObject, IpAddr) is fixed. Plain immutable value type.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include "morvane/schema/bytes_options.h"
#include "morvane/schema/date_options.h"
#include "morvane/schema/facet_options.h"
#include "morvane/schema/index_record_option.h"
#include "morvane/schema/ip_addr_options.h"
#include "morvane/schema/json_object_options.h"
#include "morvane/schema/numeric_options.h"
#include "morvane/schema/text_options.h"
#include "morvane/schema/type.h"

namespace morvane {

enum class FieldTypeTag : uint8_t {
  Str = 0,
  U64 = 1,
  I64 = 2,
  F64 = 3,
  Bool = 4,
  Date = 5,
  Facet = 6,
  Bytes = 7,
  JsonObject = 8,
  IpAddr = 9,
};

class FieldType {
 public:
  static FieldType str(TextOptions options) {
    return FieldType(FieldTypeTag::Str, std::move(options));
  }
  static FieldType u64(NumericOptions options) { return FieldType(FieldTypeTag::U64, options); }
  static FieldType i64(NumericOptions options) { return FieldType(FieldTypeTag::I64, options); }
  static FieldType f64(NumericOptions options) { return FieldType(FieldTypeTag::F64, options); }
  static FieldType boolean(NumericOptions options) {
    return FieldType(FieldTypeTag::Bool, options);
  }
  static FieldType date(DateOptions options) { return FieldType(FieldTypeTag::Date, options); }
  static FieldType facet(FacetOptions options) { return FieldType(FieldTypeTag::Facet, options); }
  static FieldType bytes(BytesOptions options) { return FieldType(FieldTypeTag::Bytes, options); }
  static FieldType json_object(JsonObjectOptions options) {
    return FieldType(FieldTypeTag::JsonObject, std::move(options));
  }
  static FieldType ip_addr(IpAddrOptions options) {
    return FieldType(FieldTypeTag::IpAddr, options);
  }

  FieldTypeTag tag() const { return tag_; }

  // The serialized type name: "text", "u64", "i64", "f64", "bool", "date",
  // "facet", "bytes", "json_object" or "ip_addr".
  std::string_view type_name() const;

  // The value type of terms of this field (Str for text, Json for JSON
  // objects, the same-named type otherwise).
  Type value_type() const;

  // The options of the field's kind, or nullptr when the field has another
  // kind. numeric_options() serves U64, I64, F64 and Bool.
  const TextOptions* text_options() const { return std::get_if<TextOptions>(&options_); }
  const NumericOptions* numeric_options() const { return std::get_if<NumericOptions>(&options_); }
  const DateOptions* date_options() const { return std::get_if<DateOptions>(&options_); }
  const FacetOptions* facet_options() const { return std::get_if<FacetOptions>(&options_); }
  const BytesOptions* bytes_options() const { return std::get_if<BytesOptions>(&options_); }
  const JsonObjectOptions* json_object_options() const {
    return std::get_if<JsonObjectOptions>(&options_);
  }
  const IpAddrOptions* ip_addr_options() const { return std::get_if<IpAddrOptions>(&options_); }

  // Text and JSON: indexing options present. Numeric, date, bytes and IP: the
  // indexed flag. Facets: always.
  bool is_indexed() const;

  // The record option of an indexed field (text and JSON: indexing.record;
  // every other kind: Basic), or nullopt when the field is not indexed.
  std::optional<IndexRecordOption> index_record_option() const;

  // Text: indexed with indexing.fieldnorms. Numeric, date, bytes and IP:
  // indexed and fieldnorms both set. Facets and JSON objects: never.
  bool has_fieldnorms() const;

  // The fast flag (text and JSON: anything but IsEnabled(false)); facets are
  // always recorded in the fast field.
  bool is_fast() const;

  bool is_stored() const;

  friend bool operator==(const FieldType&, const FieldType&) = default;

 private:
  using Options = std::variant<TextOptions, NumericOptions, DateOptions, FacetOptions, BytesOptions,
                               JsonObjectOptions, IpAddrOptions>;

  FieldType(FieldTypeTag tag, Options options) : tag_(tag), options_(std::move(options)) {}

  FieldTypeTag tag_;
  Options options_;
};

}  // namespace morvane
