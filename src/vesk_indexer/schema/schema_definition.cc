/*
 * Turns a client's JSON schema description into an index schema and reports a built schema back as
 * JSON. decode_schema_definition and decode_field_definition take each structure either as an
 * object with named members or as an array by position, with decode_field_type resolving tags from
 * FIELD_TYPE_TAGS. build_schema then feeds each decoded field to add_field, which picks the
 * builder call and options for its type, and stops at the first refused field.
 * schema_fields_to_json and field_entry_type_name go the other way, naming each built field with
 * the same tags.
 */
#include "vesk_indexer/schema/schema_definition.h"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "morvane/schema/bytes_options.h"
#include "morvane/schema/date_options.h"
#include "morvane/schema/ip_addr_options.h"
#include "morvane/schema/json_object_options.h"
#include "morvane/schema/numeric_options.h"
#include "morvane/schema/text_options.h"
#include "vesk_indexer/rpc/json_decode.h"

namespace vesk {
namespace {

using morvane::Err;
using morvane::Result;
using nlohmann::json;

// Tags in the order the decoder lists them when a tag is unknown.
constexpr std::array<std::pair<std::string_view, FieldType>, 10> FIELD_TYPE_TAGS = {{
    {"text", FieldType::Text},
    {"str", FieldType::Str},
    {"u64", FieldType::U64},
    {"i64", FieldType::I64},
    {"f64", FieldType::F64},
    {"date", FieldType::Date},
    {"bytes", FieldType::Bytes},
    {"json", FieldType::Json},
    {"bool", FieldType::Bool},
    {"ip", FieldType::Ip},
}};

// Count of FieldDefinition members: name, type, stored, indexed, fast, tokenizer.
constexpr size_t FIELD_DEFINITION_LEN = 6;
// The tokenizer every indexed str field is built with; reading a schema back, it is what tells str
// from text.
constexpr const char* RAW_TOKENIZER = "raw";

// Lists every known tag in table order, e.g. for "foo": unknown variant `foo`, expected one of
// `text`, `str`, `u64`, and so on through `ip`.
std::string unknown_variant(std::string_view tag) {
  std::string expected;
  for (const auto& [name, type] : FIELD_TYPE_TAGS) {
    if (!expected.empty()) expected += ", ";
    expected += fmt::format("`{}`", name);
  }
  return fmt::format("unknown variant `{}`, expected one of {}", tag, expected);
}

// An optional boolean member: absent and null give `fallback`.
Result<bool, std::string> optional_bool(const json* value, bool fallback) {
  if (value == nullptr || value->is_null()) return fallback;
  if (!value->is_boolean()) return Err(invalid_type(*value, "a boolean"));
  return value->get<bool>();
}

// Unlike optional_bool, an explicit null is not treated as missing: it fails as an invalid type.
Result<std::string, std::string> required_string(const json* value, const char* name) {
  if (value == nullptr) return Err(fmt::format("missing field `{}`", name));
  if (!value->is_string()) return Err(invalid_type(*value, "a string"));
  return value->get<std::string>();
}

// The members of a field definition, in declaration order; nullptr where
// the client left one out.
using FieldMembers = std::array<const json*, FIELD_DEFINITION_LEN>;

// Objects are looked up by name, so unknown members are ignored and order does not matter; arrays
// fill slots by position. For ["title","text"] slots 0 and 1 are set and the other four stay
// nullptr, taking their defaults.
Result<FieldMembers, std::string> field_members(const json& value) {
  static constexpr std::array<const char*, FIELD_DEFINITION_LEN> NAMES = {
      "name", "type", "stored", "indexed", "fast", "tokenizer"};
  FieldMembers members{};
  if (value.is_object()) {
    for (size_t i = 0; i < NAMES.size(); ++i) {
      auto it = value.find(NAMES[i]);
      if (it != value.end()) members[i] = &*it;
    }
    return members;
  }
  if (value.is_array()) {
    // By position: the two required members must be there; the optional
    // ones may be left off at the end.
    if (value.size() < 2 || value.size() > FIELD_DEFINITION_LEN) {
      // For ["title"] or a seven-element array this reports the actual length against the expected
      // 6.
      return Err(fmt::format("invalid length {}, expected struct FieldDefinition with {} elements",
                             value.size(), FIELD_DEFINITION_LEN));
    }
    for (size_t i = 0; i < value.size(); ++i) members[i] = &value[i];
    return members;
  }
  return Err(invalid_type(value, "struct FieldDefinition"));
}

// Field norms are always on for indexed text, str and json fields, whatever the client asked.
morvane::TextFieldIndexing text_indexing(std::string_view tokenizer,
                                         morvane::IndexRecordOption record) {
  return morvane::TextFieldIndexing().set_tokenizer(tokenizer).set_index_option(record).set_fieldnorms(
      true);
}

// Shared by u64, i64, f64 and bool; field norms follow `indexed`, and coercion is turned off.
morvane::NumericOptions numeric_options(const FieldDefinition& field) {
  return morvane::NumericOptions()
      .set_indexed(field.indexed)
      .set_fieldnorms(field.indexed)
      .set_fast(field.fast)
      .set_stored(field.stored)
      .set_coerce(false);
}

Result<morvane::Field, morvane::SchemaError> add_field(morvane::SchemaBuilder& builder,
                                                       const FieldDefinition& field) {
  switch (field.type) {
    case FieldType::Text:
    case FieldType::Str: {
      // str and text both become text fields; str differs only in the raw tokenizer and Basic
      // record option, and it ignores field.tokenizer.
      const bool raw = field.type == FieldType::Str;
      morvane::TextOptions options;
      options.set_stored(field.stored);
      // Without `indexed` no indexing options are set, so the field has no tokenizer at all.
      if (field.indexed) {
        options.set_indexing_options(
            raw ? text_indexing(RAW_TOKENIZER, morvane::IndexRecordOption::Basic)
                : text_indexing(field.tokenizer, morvane::IndexRecordOption::WithFreqsAndPositions));
      }
      if (field.fast) options.set_fast();
      return builder.add_text_field(field.name, std::move(options));
    }
    case FieldType::U64: return builder.add_u64_field(field.name, numeric_options(field));
    case FieldType::I64: return builder.add_i64_field(field.name, numeric_options(field));
    case FieldType::F64: return builder.add_f64_field(field.name, numeric_options(field));
    case FieldType::Bool: return builder.add_bool_field(field.name, numeric_options(field));
    case FieldType::Date:
      return builder.add_date_field(field.name, morvane::DateOptions()
                                                    .set_indexed(field.indexed)
                                                    .set_fieldnorms(field.indexed)
                                                    .set_fast(field.fast)
                                                    .set_stored(field.stored));
    // Bytes fields never get field norms, even when indexed.
    case FieldType::Bytes:
      return builder.add_bytes_field(field.name, morvane::BytesOptions()
                                                     .set_indexed(field.indexed)
                                                     .set_fieldnorms(false)
                                                     .set_fast(field.fast)
                                                     .set_stored(field.stored));
    // json fields are indexed like text, with the client's tokenizer, frequencies and positions.
    case FieldType::Json: {
      morvane::JsonObjectOptions options;
      options.set_stored(field.stored);
      if (field.indexed) {
        options.set_indexing_options(
            text_indexing(field.tokenizer, morvane::IndexRecordOption::WithFreqsAndPositions));
      }
      if (field.fast) options.set_fast();
      return builder.add_json_field(field.name, std::move(options));
    }
    case FieldType::Ip:
      return builder.add_ip_addr_field(field.name, morvane::IpAddrOptions()
                                                       .set_indexed(field.indexed)
                                                       .set_fieldnorms(field.indexed)
                                                       .set_fast(field.fast)
                                                       .set_stored(field.stored));
  }
  // Reached only if `type` holds a value none of the cases above match.
  return Err(morvane::SchemaError("unknown field type"));
}

}  // namespace

// Reverse lookup in FIELD_TYPE_TAGS; an empty view when no entry has this type.
std::string_view field_type_tag(FieldType type) {
  for (const auto& [name, t] : FIELD_TYPE_TAGS) {
    if (t == type) return name;
  }
  return "";
}

// Accepts "text" or {"text": null}; a map with more or fewer keys, a non-null value, or any other
// JSON kind fails, and unknown names get unknown_variant's list.
Result<FieldType, std::string> decode_field_type(const json& value) {
  const json* tag = &value;
  // The tag may also come as an object with that single key, as for any
  // enumeration without data.
  if (value.is_object()) {
    if (value.size() != 1) {
      return Err(invalid_type(value, "map with a single key"));
    }
    auto it = value.begin();
    if (!it.value().is_null()) return Err(invalid_type(it.value(), "unit variant"));
    for (const auto& [name, type] : FIELD_TYPE_TAGS) {
      if (name == it.key()) return type;
    }
    return Err(unknown_variant(it.key()));
  }
  if (!tag->is_string()) return Err(invalid_type(*tag, "enum FieldType"));
  const std::string& text = tag->get_ref<const std::string&>();
  for (const auto& [name, type] : FIELD_TYPE_TAGS) {
    if (name == text) return type;
  }
  return Err(unknown_variant(text));
}

Result<FieldDefinition, std::string> decode_field_definition(const json& value) {
  MORVANE_ASSIGN_OR_RETURN(FieldMembers members, field_members(value));
  FieldDefinition field;
  MORVANE_ASSIGN_OR_RETURN(field.name, required_string(members[0], "name"));
  // Checked here because decode_field_type has no missing case of its own; a missing name is
  // reported by required_string.
  if (members[1] == nullptr) return Err(std::string("missing field `type`"));
  MORVANE_ASSIGN_OR_RETURN(field.type, decode_field_type(*members[1]));
  // Defaults: stored and indexed true, fast false; null counts as absent for each.
  MORVANE_ASSIGN_OR_RETURN(field.stored, optional_bool(members[2], true));
  MORVANE_ASSIGN_OR_RETURN(field.indexed, optional_bool(members[3], true));
  MORVANE_ASSIGN_OR_RETURN(field.fast, optional_bool(members[4], false));
  const json* tokenizer = members[5];
  // A null or absent tokenizer leaves FieldDefinition's own default in place.
  if (tokenizer != nullptr && !tokenizer->is_null()) {
    if (!tokenizer->is_string()) return Err(invalid_type(*tokenizer, "a string"));
    field.tokenizer = tokenizer->get<std::string>();
  }
  return field;
}

// Accepts {"fields": [...]} or a one-element array holding the list; an empty list decodes to a
// definition with no fields. The first bad field stops decoding and its error is returned as is,
// without its position.
Result<SchemaDefinition, std::string> decode_schema_definition(const json& value) {
  const json* fields = nullptr;
  if (value.is_object()) {
    auto it = value.find("fields");
    if (it == value.end()) return Err(std::string("missing field `fields`"));
    fields = &*it;
  } else if (value.is_array()) {
    if (value.size() != 1) {
      return Err(fmt::format("invalid length {}, expected struct SchemaDefinition with 1 element",
                             value.size()));
    }
    fields = &value[0];
  } else {
    return Err(invalid_type(value, "struct SchemaDefinition"));
  }
  if (!fields->is_array()) return Err(invalid_type(*fields, "a sequence"));
  SchemaDefinition definition;
  definition.fields.reserve(fields->size());
  for (const json& field : *fields) {
    MORVANE_ASSIGN_OR_RETURN(FieldDefinition decoded, decode_field_definition(field));
    definition.fields.push_back(std::move(decoded));
  }
  return definition;
}

// Name checks and builder errors are both reported as InvalidInput naming the field, e.g.
// "database creation failed: field `title` refused: ..."; no later field is tried after the first
// failure.
Result<morvane::Schema, AppError> build_schema(const SchemaDefinition& definition) {
  morvane::SchemaBuilder builder = morvane::Schema::builder();
  for (const FieldDefinition& field : definition.fields) {
    if (!morvane::is_valid_field_name(field.name)) {
      return Err(AppError(morvane::IoError(
          morvane::IoErrorKind::InvalidInput,
          fmt::format("database creation failed: field `{}` refused: a field name must not be "
                      "empty or begin with '-'",
                      field.name))));
    }
    auto added = add_field(builder, field);
    if (!added) {
      return Err(AppError(morvane::IoError(
          morvane::IoErrorKind::InvalidInput,
          fmt::format("database creation failed: field `{}` refused: {}", field.name,
                      added.error().to_string()))));
    }
  }
  // build() consumes the builder and can still fail on the set of fields as a whole, reported
  // without a field name.
  auto schema = std::move(builder).build();
  if (!schema) {
    return Err(AppError(morvane::IoError(
        morvane::IoErrorKind::InvalidInput,
        "database creation failed: " + schema.error().to_string())));
  }
  return std::move(schema).value();
}

// Maps a built field back to a tag; text and str share FieldTypeTag::Str and are told apart only
// by a raw tokenizer, so a field with no indexing options reads back as text. facet is not a tag
// decode_field_type accepts.
std::string_view field_entry_type_name(const morvane::FieldEntry& entry) {
  const morvane::FieldType& type = entry.field_type();
  switch (type.tag()) {
    case morvane::FieldTypeTag::Str: {
      const morvane::TextFieldIndexing* indexing = type.text_options()->get_indexing_options();
      return indexing != nullptr && indexing->tokenizer() == RAW_TOKENIZER ? "str" : "text";
    }
    case morvane::FieldTypeTag::U64: return "u64";
    case morvane::FieldTypeTag::I64: return "i64";
    case morvane::FieldTypeTag::F64: return "f64";
    case morvane::FieldTypeTag::Bool: return "bool";
    case morvane::FieldTypeTag::Date: return "date";
    case morvane::FieldTypeTag::Facet: return "facet";
    case morvane::FieldTypeTag::Bytes: return "bytes";
    case morvane::FieldTypeTag::JsonObject: return "json";
    case morvane::FieldTypeTag::IpAddr: return "ip";
  }
  return "";
}

// One object per field in schema order with name, type, stored, indexed and fast; the tokenizer is
// not reported.
json schema_fields_to_json(const morvane::Schema& schema) {
  json fields = json::array();
  for (const morvane::FieldEntry& entry : schema.field_entries()) {
    fields.push_back(json{{"name", entry.name()},
                          {"type", field_entry_type_name(entry)},
                          {"stored", entry.is_stored()},
                          {"indexed", entry.is_indexed()},
                          {"fast", entry.is_fast()}});
  }
  return fields;
}

}  // namespace vesk
