// Schema: the fields an index's documents may carry, each with its name, type
// and options. SchemaBuilder assembles one.
//
// A Schema is a handle to an immutable, shared inner value: copies are cheap
// and share it, and any thread may read it concurrently. Built once per index
// and kept for the index's whole life. A SchemaBuilder is a plain mutable
// value owned by the code that builds the schema.
#pragma once

#include <cstddef>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "morvane/common/result.h"
#include "morvane/schema/field.h"
#include "morvane/schema/field_entry.h"
#include "morvane/schema/schema_error.h"

namespace morvane {

class Schema;

// True when `name` may name a field: non-empty and not starting with '-'.
bool is_valid_field_name(std::string_view name);

class SchemaBuilder {
 public:
  SchemaBuilder() = default;

  // The typed adders check the name, then call add_field. They return the new
  // field, or fail with "assertion failed: is_valid_field_name(&field_name)"
  // (invalid name) or the add_field failure.
  Result<Field, SchemaError> add_text_field(std::string name, TextOptions options);
  Result<Field, SchemaError> add_u64_field(std::string name, NumericOptions options);
  Result<Field, SchemaError> add_i64_field(std::string name, NumericOptions options);
  Result<Field, SchemaError> add_f64_field(std::string name, NumericOptions options);
  Result<Field, SchemaError> add_bool_field(std::string name, NumericOptions options);
  Result<Field, SchemaError> add_date_field(std::string name, DateOptions options);
  Result<Field, SchemaError> add_facet_field(std::string name, FacetOptions options);
  Result<Field, SchemaError> add_bytes_field(std::string name, BytesOptions options);
  Result<Field, SchemaError> add_json_field(std::string name, JsonObjectOptions options);
  Result<Field, SchemaError> add_ip_addr_field(std::string name, IpAddrOptions options);

  // Appends `entry`; its id is the number of entries before it. A name that
  // is already present fails with "Field already exists in schema NAME".
  // After any failure the builder is abandoned: every later call, build()
  // included, returns that first failure.
  Result<Field, SchemaError> add_field(FieldEntry entry);

  // The schema of the fields added so far, or the builder's first failure.
  Result<Schema, SchemaError> build() &&;

 private:
  // The name check of the typed adders, then add_field.
  Result<Field, SchemaError> add_named_field(std::string name, FieldType field_type);

  std::vector<FieldEntry> fields_;
  std::unordered_map<std::string, Field> fields_map_;
  std::optional<SchemaError> failure_;
};

class Schema {
 public:
  // An empty schema.
  Schema();

  static SchemaBuilder builder() { return SchemaBuilder(); }

  // The field of that name, or FieldNotFound ("The field does not exist:
  // 'NAME'").
  Result<Field, FieldNotFoundError> get_field(std::string_view name) const;

  // Resolves a field name that may continue into a JSON path: the whole text
  // when it names a field (path empty); otherwise the longest prefix ending
  // before a '.' that names a field, with the text after that dot as the
  // path. nullopt when no prefix names a field.
  std::optional<std::pair<Field, std::string_view>> find_field(std::string_view full_path) const;

  // Requires: field < num_fields().
  const FieldEntry& get_field_entry(Field field) const;
  const std::string& get_field_name(Field field) const { return get_field_entry(field).name(); }

  bool has_field(Field field) const { return field.field_id() < num_fields(); }
  size_t num_fields() const;

  // The entries in id order: entry i belongs to Field(i).
  std::span<const FieldEntry> field_entries() const;
  // (Field, entry) pairs in id order.
  std::vector<std::pair<Field, const FieldEntry*>> fields() const;

  // The serialized form: a JSON array with one object per field in id order
  // (layout in schema_json.h).
  nlohmann::ordered_json to_json() const;

  // Reads the serialized form; failures carry the JSON reader's message or
  // the add_field failure.
  static Result<Schema, SchemaError> from_json(const nlohmann::json& json);
  static Result<Schema, SchemaError> from_json(const nlohmann::ordered_json& json);
  // Parses JSON text and reads it; text that is not JSON fails with the
  // parser's message.
  static Result<Schema, SchemaError> from_json_text(std::string_view text);

  // Equal when the fields are equal, in the same order.
  friend bool operator==(const Schema& a, const Schema& b);

 private:
  friend class SchemaBuilder;

  struct InnerSchema {
    std::vector<FieldEntry> fields;
    std::unordered_map<std::string, Field> fields_map;
  };

  explicit Schema(std::shared_ptr<const InnerSchema> inner) : inner_(std::move(inner)) {}

  std::shared_ptr<const InnerSchema> inner_;
};

}  // namespace morvane
