#include "vesk_indexer/document/document_conversion.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "morvane/schema/document/json_value_conversion.h"
#include "vesk_indexer/document/date_text.h"
#include "vesk_indexer/rpc/json_decode.h"

namespace vesk {
namespace {

using morvane::Err;
using morvane::Result;
using nlohmann::json;

// Adds the value of one member to `document` when it fits the field's type;
// a value that does not fit adds nothing. Fails only for what the engine
// document cannot hold.
Result<void, AppError> add_member(morvane::CompactDoc& document, morvane::Field field,
                                  const morvane::FieldType& type, const json& value) {
  switch (type.tag()) {
    case morvane::FieldTypeTag::Str:
      if (value.is_string()) document.add_text(field, value.get_ref<const std::string&>());
      return {};
    case morvane::FieldTypeTag::U64:
      if (auto v = json_as_u64(value)) document.add_u64(field, *v);
      return {};
    case morvane::FieldTypeTag::I64:
      if (auto v = json_as_i64(value)) document.add_i64(field, *v);
      return {};
    case morvane::FieldTypeTag::F64:
      if (auto v = json_as_f64(value)) document.add_f64(field, *v);
      return {};
    case morvane::FieldTypeTag::Bool:
      if (value.is_boolean()) document.add_bool(field, value.get<bool>());
      return {};
    case morvane::FieldTypeTag::Date:
      if (value.is_string()) {
        if (auto date = parse_date_text(value.get_ref<const std::string&>())) {
          document.add_date(field, *date);
        }
      }
      return {};
    case morvane::FieldTypeTag::JsonObject: {
      if (!value.is_object()) return {};
      auto converted = morvane::owned_value_from_json(value);
      if (!converted) return Err(AppError(app_error::InvalidDocument{converted.error()}));
      document.add_field_value(field, *converted);
      return {};
    }
    case morvane::FieldTypeTag::Facet:
    case morvane::FieldTypeTag::Bytes:
    case morvane::FieldTypeTag::IpAddr:
      return {};
  }
  return {};
}

}  // namespace

Result<morvane::CompactDoc, AppError> json_to_document(const json& value,
                                                       const morvane::Schema& schema) {
  if (!value.is_object()) {
    return Err(AppError(app_error::InvalidDocument{"Document must be a JSON object"}));
  }
  morvane::CompactDoc document;
  // The JSON object keeps its members sorted by name, so values join the
  // document in name order.
  for (auto it = value.begin(); it != value.end(); ++it) {
    auto field = schema.get_field(it.key());
    if (!field) return Err(AppError(app_error::FieldNotFound{it.key()}));
    if (field->field_id() > std::numeric_limits<uint16_t>::max()) {
      return Err(AppError(app_error::InvalidDocument{
          fmt::format("field `{}` has id {}, documents hold field ids up to 65535", it.key(),
                      field->field_id())}));
    }
    const morvane::FieldType& type = schema.get_field_entry(*field).field_type();
    MORVANE_TRY(add_member(document, *field, type, it.value()));
  }
  return document;
}

json doc_to_json(const morvane::CompactDoc& document, const morvane::Schema& schema) {
  json out = json::object();
  // Walking backwards, the first value met for a field is its last one, so
  // the values it replaces are never converted.
  for (size_t i = document.len(); i-- > 0;) {
    const auto [field, value] = document.field_value(i);
    // Stored documents come from this schema; a field id beyond it would be
    // damage the store's own checks let through, so it is left out.
    if (!schema.has_field(field)) continue;
    const std::string& name = schema.get_field_name(field);
    if (out.contains(name)) continue;
    const morvane::ReferenceValue reference = value.as_value();
    if (auto text = reference.as_str(); reference.is_leaf() && text) {
      out[name] = std::string(*text);  // one copy, straight from the document's buffer
    } else {
      out[name] = owned_value_to_json(morvane::OwnedValue::from_reference(reference));
    }
  }
  return out;
}

json owned_value_to_json(const morvane::OwnedValue& value) {
  using Kind = morvane::OwnedValue::Kind;
  switch (value.kind()) {
    case Kind::Null:
    case Kind::PreTokStr:
    case Kind::Facet:
    case Kind::Bytes:
    case Kind::IpAddr:
      return nullptr;
    case Kind::Str: {
      const std::string& text = *value.as_str();
      return text;
    }
    case Kind::U64: return *value.as_u64();
    case Kind::I64: return *value.as_i64();
    case Kind::F64: {
      const double v = *value.as_f64();
      if (!std::isfinite(v)) return nullptr;
      return v;
    }
    case Kind::Bool: return *value.as_bool();
    case Kind::Date: return format_date_text(*value.as_date());
    case Kind::Array: {
      json out = json::array();
      for (const morvane::OwnedValue& element : *value.as_array()) {
        out.push_back(owned_value_to_json(element));
      }
      return out;
    }
    case Kind::Object: {
      json out = json::object();
      for (const auto& [key, member] : *value.as_object()) out[key] = owned_value_to_json(member);
      return out;
    }
  }
  return nullptr;
}

}  // namespace vesk
