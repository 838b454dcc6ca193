/*
 * Implements SchemaBuilder and the Schema lookups. The builder appends entries to a vector and
 * maps each name to its Field, keeping its first failure for every later call. build moves both
 * containers into a shared immutable inner value. Schema handles query that value by exact name,
 * by name plus JSON path, or by Field id as an index into the vector.
 */
#include "morvane/schema/schema.h"

#include <nlohmann/json.hpp>

namespace morvane {

bool is_valid_field_name(std::string_view name) { return !name.empty() && name.front() != '-'; }

Result<Field, SchemaError> SchemaBuilder::add_named_field(std::string name, FieldType field_type) {
  // A builder that has failed once stays failed: the stored error is returned before anything else
  // is checked.
  if (failure_) return Err(*failure_);
  if (!is_valid_field_name(name)) {
    // The invalid name is recorded as the builder's failure, not only returned, so build() fails
    // too.
    failure_ = SchemaError("assertion failed: is_valid_field_name(&field_name)");
    return Err(*failure_);
  }
  return add_field(FieldEntry(std::move(name), std::move(field_type)));
}

Result<Field, SchemaError> SchemaBuilder::add_text_field(std::string name, TextOptions options) {
  return add_named_field(std::move(name), FieldType::str(std::move(options)));
}
Result<Field, SchemaError> SchemaBuilder::add_u64_field(std::string name, NumericOptions options) {
  return add_named_field(std::move(name), FieldType::u64(options));
}
Result<Field, SchemaError> SchemaBuilder::add_i64_field(std::string name, NumericOptions options) {
  return add_named_field(std::move(name), FieldType::i64(options));
}
Result<Field, SchemaError> SchemaBuilder::add_f64_field(std::string name, NumericOptions options) {
  return add_named_field(std::move(name), FieldType::f64(options));
}
Result<Field, SchemaError> SchemaBuilder::add_bool_field(std::string name, NumericOptions options) {
  return add_named_field(std::move(name), FieldType::boolean(options));
}
Result<Field, SchemaError> SchemaBuilder::add_date_field(std::string name, DateOptions options) {
  return add_named_field(std::move(name), FieldType::date(options));
}
Result<Field, SchemaError> SchemaBuilder::add_facet_field(std::string name, FacetOptions options) {
  return add_named_field(std::move(name), FieldType::facet(options));
}
Result<Field, SchemaError> SchemaBuilder::add_bytes_field(std::string name, BytesOptions options) {
  return add_named_field(std::move(name), FieldType::bytes(options));
}
Result<Field, SchemaError> SchemaBuilder::add_json_field(std::string name,
                                                         JsonObjectOptions options) {
  return add_named_field(std::move(name), FieldType::json_object(std::move(options)));
}
Result<Field, SchemaError> SchemaBuilder::add_ip_addr_field(std::string name,
                                                            IpAddrOptions options) {
  return add_named_field(std::move(name), FieldType::ip_addr(options));
}

Result<Field, SchemaError> SchemaBuilder::add_field(FieldEntry entry) {
  if (failure_) return Err(*failure_);
  // The id is the entry count before this push, so the third field added gets Field(2). It is
  // computed before the duplicate check but used only on success.
  const Field field(static_cast<uint32_t>(fields_.size()));
  if (fields_map_.contains(entry.name())) {
    failure_ = SchemaError("Field already exists in schema " + entry.name());
    return Err(*failure_);
  }
  // Map and vector are updated together, keeping fields_[id] and fields_map_[name] in step.
  fields_map_.emplace(entry.name(), field);
  fields_.push_back(std::move(entry));
  return field;
}

Result<Schema, SchemaError> SchemaBuilder::build() && {
  // build() takes *this as an rvalue, so the failure and the containers are moved out rather than
  // copied.
  if (failure_) return Err(std::move(*failure_));
  auto inner = std::make_shared<Schema::InnerSchema>();
  inner->fields = std::move(fields_);
  inner->fields_map = std::move(fields_map_);
  return Schema(std::move(inner));
}

Schema::Schema() : inner_(std::make_shared<const InnerSchema>()) {}

Result<Field, FieldNotFoundError> Schema::get_field(std::string_view name) const {
  auto it = inner_->fields_map.find(std::string(name));
  if (it == inner_->fields_map.end()) return Err(FieldNotFoundError(std::string(name)));
  return it->second;
}

std::optional<std::pair<Field, std::string_view>> Schema::find_field(
    std::string_view full_path) const {
  // An exact name match wins even when the text also contains dots; the path is then empty.
  if (auto it = inner_->fields_map.find(std::string(full_path)); it != inner_->fields_map.end()) {
    return std::make_pair(it->second, std::string_view());
  }
  // Longest prefix first; a dot escaped by a backslash belongs to a key.
  for (size_t pos = full_path.size(); pos-- > 0;) {
    // Walking pos down from the end tries longer prefixes first. For "attrs.color.dark" it tries
    // "attrs.color" (path "dark") before "attrs" (path "color.dark").
    if (full_path[pos] != '.' || (pos > 0 && full_path[pos - 1] == '\\')) continue;
    auto it = inner_->fields_map.find(std::string(full_path.substr(0, pos)));
    if (it != inner_->fields_map.end())
      return std::make_pair(it->second, full_path.substr(pos + 1));
  }
  return std::nullopt;
}

const FieldEntry& Schema::get_field_entry(Field field) const {
  // A Field taken from a larger schema fails this check instead of indexing past the vector.
  MORVANE_CHECK(field.field_id() < inner_->fields.size(),
                "assertion failed: field id out of range of the schema");
  return inner_->fields[field.field_id()];
}

size_t Schema::num_fields() const { return inner_->fields.size(); }

std::span<const FieldEntry> Schema::field_entries() const { return inner_->fields; }

std::vector<std::pair<Field, const FieldEntry*>> Schema::fields() const {
  std::vector<std::pair<Field, const FieldEntry*>> pairs;
  pairs.reserve(inner_->fields.size());
  for (size_t i = 0; i < inner_->fields.size(); ++i) {
    pairs.emplace_back(Field(static_cast<uint32_t>(i)), &inner_->fields[i]);
  }
  return pairs;
}

bool operator==(const Schema& a, const Schema& b) {
  // Handles that share one inner value are equal at once. Otherwise only the entry vectors are
  // compared, since the name map is built from those same entries.
  return a.inner_ == b.inner_ || a.inner_->fields == b.inner_->fields;
}

}  // namespace morvane
