// The client schema language: SchemaDefinition (the `schema` parameter of
// db.create), its decoding from JSON, the engine Schema it builds, and the
// rendering of an engine schema for schema.get.
//
// Plain values and stateless functions; callable from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "morvane/common/result.h"
#include "morvane/schema/field_entry.h"
#include "morvane/schema/schema.h"
#include "vesk_indexer/error/app_error.h"

namespace vesk {

// The field types a client may declare, by their JSON tags.
enum class FieldType { Text, Str, U64, I64, F64, Date, Bytes, Json, Bool, Ip };

// "text", "str", "u64", "i64", "f64", "date", "bytes", "json", "bool", "ip".
std::string_view field_type_tag(FieldType type);

struct FieldDefinition {
  std::string name;
  FieldType type = FieldType::Text;
  bool stored = true;
  bool indexed = true;
  bool fast = false;
  std::string tokenizer = "default";

  friend bool operator==(const FieldDefinition&, const FieldDefinition&) = default;
};

struct SchemaDefinition {
  std::vector<FieldDefinition> fields;

  friend bool operator==(const SchemaDefinition&, const SchemaDefinition&) = default;
};

// Decodes a definition given by name ({"fields": [...]}) or by position
// ([[...]]); each field likewise as an object or as an array in the order
// name, type, stored, indexed, fast, tokenizer. Unknown members are ignored;
// a null optional member counts as absent. Fails with the decoder's text
// ("missing field `type`", "unknown variant `string`, expected one of ...",
// "invalid type: ..."), which the dispatcher answers as invalid params.
morvane::Result<SchemaDefinition, std::string> decode_schema_definition(
    const nlohmann::json& value);
morvane::Result<FieldDefinition, std::string> decode_field_definition(const nlohmann::json& value);
morvane::Result<FieldType, std::string> decode_field_type(const nlohmann::json& value);

// The engine schema of `definition`, fields numbered in array order. A field
// name the engine refuses (empty, starting with '-', or repeated) fails with
// an Io error naming the refused field: the database cannot be created.
morvane::Result<morvane::Schema, AppError> build_schema(const SchemaDefinition& definition);

// The client tag that describes an engine field: text fields read "str"
// when indexed with the "raw" tokenizer and "text" otherwise; facet fields,
// which clients cannot declare, read "facet".
std::string_view field_entry_type_name(const morvane::FieldEntry& entry);

// schema.get's `fields`: one {name, type, stored, indexed, fast} object per
// engine field, in field order.
nlohmann::json schema_fields_to_json(const morvane::Schema& schema);

}  // namespace vesk
