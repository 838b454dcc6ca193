/*
 * Converts schemas to and from their JSON form. Writing turns each FieldEntry into an object with
 * name, type and options, where the option keys depend on the field type. Reading reverses this
 * for both nlohmann json and ordered_json, and reports problems as a SchemaError with a
 * reader-style message instead of throwing. read_schema passes each decoded entry to a
 * SchemaBuilder, so duplicate names fail exactly as in schemas built in code. Only from_json_text
 * catches exceptions, and those come from the parser.
 */
#include "morvane/schema/schema_json.h"

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "morvane/schema/schema.h"

namespace morvane {
namespace {

using OrderedJson = nlohmann::ordered_json;

// --- writing ----------------------------------------------------------------

OrderedJson indexing_to_json(const TextFieldIndexing& indexing) {
  // ordered_json keeps insertion order, so the output lists record, fieldnorms and tokenizer in
  // that order.
  OrderedJson json = OrderedJson::object();
  json["record"] = index_record_option_name(indexing.index_option());
  json["fieldnorms"] = indexing.fieldnorms();
  json["tokenizer"] = indexing.tokenizer();
  return json;
}

OrderedJson fast_text_to_json(const FastFieldTextOptions& fast) {
  // A fast option without a tokenizer is written as a plain boolean. One with a tokenizer is
  // written as an object holding with_tokenizer, which read_fast_text reads back through
  // enabled_with_tokenizer.
  if (!fast.tokenizer()) return fast.is_fast();
  OrderedJson json = OrderedJson::object();
  json["with_tokenizer"] = *fast.tokenizer();
  return json;
}

OrderedJson options_to_json(const FieldType& field_type) {
  OrderedJson json = OrderedJson::object();
  // The first options accessor that returns non-null decides the layout. If none does, the options
  // stay an empty object.
  if (const TextOptions* text = field_type.text_options()) {
    // Text fields that are not indexed omit this key, and read_optional_indexing treats its
    // absence as not indexed.
    if (text->get_indexing_options())
      json["indexing"] = indexing_to_json(*text->get_indexing_options());
    json["stored"] = text->is_stored();
    json["fast"] = fast_text_to_json(text->fast_options());
    // coerce is written only when true. The reader defaults it to false, so both forms read back
    // the same.
    if (text->should_coerce()) json["coerce"] = true;
  } else if (const NumericOptions* numeric = field_type.numeric_options()) {
    // All numeric flags are written, so the keys the reader requires here (indexed, stored) are
    // always present.
    json["indexed"] = numeric->is_indexed();
    json["fieldnorms"] = numeric->fieldnorms();
    json["fast"] = numeric->is_fast();
    json["stored"] = numeric->is_stored();
    if (numeric->should_coerce()) json["coerce"] = true;
  } else if (const DateOptions* date = field_type.date_options()) {
    json["indexed"] = date->is_indexed();
    json["fieldnorms"] = date->fieldnorms();
    json["fast"] = date->is_fast();
    json["stored"] = date->is_stored();
    json["precision"] = date_time_precision_name(date->get_precision());
  } else if (const FacetOptions* facet = field_type.facet_options()) {
    json["stored"] = facet->is_stored();
  } else if (const BytesOptions* bytes = field_type.bytes_options()) {
    json["indexed"] = bytes->is_indexed();
    json["fieldnorms"] = bytes->fieldnorms();
    json["fast"] = bytes->is_fast();
    json["stored"] = bytes->is_stored();
  } else if (const JsonObjectOptions* object = field_type.json_object_options()) {
    json["stored"] = object->is_stored();
    const TextFieldIndexing* indexing = object->get_text_indexing_options();
    // Unlike text fields, a non-indexed JSON object writes "indexing": null. The reader treats
    // null and absence alike.
    json["indexing"] = indexing != nullptr ? indexing_to_json(*indexing) : OrderedJson(nullptr);
    json["fast"] = fast_text_to_json(object->fast_options());
    json["expand_dots_enabled"] = object->is_expand_dots_enabled();
  } else if (const IpAddrOptions* ip = field_type.ip_addr_options()) {
    json["fast"] = ip->is_fast();
    json["stored"] = ip->is_stored();
    json["indexed"] = ip->is_indexed();
    json["fieldnorms"] = ip->fieldnorms();
  }
  return json;
}

// --- reading ----------------------------------------------------------------
//
// Every accessor below is non-throwing (type tests, find()); nothing here can
// raise a JSON library exception.

// The reader's rendering of an unexpected value, as in
// "invalid type: integer `5`, expected a boolean".
template <class Json>
std::string describe(const Json& json) {
  // Each value kind is rendered as the message expects. An integer 5 gives "integer `5`", while an
  // array or object is named only ("sequence", "map") without its content.
  switch (json.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return std::string("boolean `") +
             (json.template get_ref<const typename Json::boolean_t&>() ? "true" : "false") + "`";
    case nlohmann::json::value_t::number_integer:
      return "integer `" +
             std::to_string(json.template get_ref<const typename Json::number_integer_t&>()) + "`";
    case nlohmann::json::value_t::number_unsigned:
      return "integer `" +
             std::to_string(json.template get_ref<const typename Json::number_unsigned_t&>()) + "`";
    case nlohmann::json::value_t::number_float:
      return "floating point `" + json.dump() + "`";
    case nlohmann::json::value_t::string:
      // Replacing invalid UTF-8 keeps dump() from throwing.
      return "string " + json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    case nlohmann::json::value_t::array:
      return "sequence";
    case nlohmann::json::value_t::object:
      return "map";
    case nlohmann::json::value_t::binary:
      return "byte array";
    case nlohmann::json::value_t::discarded:
      return "discarded value";
  }
  // Fallback for a type value that the switch does not list.
  return "value";
}

template <class Json>
Err<SchemaError> invalid_type(const Json& json, std::string_view expected) {
  // For example, read_bool on the string "yes" fails with: invalid type: string "yes", expected a
  // boolean.
  return Err(
      SchemaError("invalid type: " + describe(json) + ", expected " + std::string(expected)));
}

Err<SchemaError> missing_field(std::string_view name) {
  return Err(SchemaError("missing field `" + std::string(name) + "`"));
}

// The member `name` of `object`, or nullptr when absent.
template <class Json>
const Json* member(const Json& object, std::string_view name) {
  // find() returns end() both for an absent key and for a value that is not an object, so member
  // never throws.
  auto it = object.find(std::string(name));
  return it == object.end() ? nullptr : &*it;
}

template <class Json>
Result<bool, SchemaError> read_bool(const Json& json) {
  // The type is tested first, so get_ref, which throws on a mismatch, is reached only with a
  // boolean.
  if (!json.is_boolean()) return invalid_type(json, "a boolean");
  return json.template get_ref<const typename Json::boolean_t&>();
}

template <class Json>
Result<std::string, SchemaError> read_string(const Json& json) {
  if (!json.is_string()) return invalid_type(json, "a string");
  return json.template get_ref<const typename Json::string_t&>();
}

template <class Json>
Result<bool, SchemaError> required_bool(const Json& object, std::string_view name) {
  const Json* value = member(object, name);
  // Here and in optional_bool a present key of the wrong type fails. Only absence differs: here it
  // fails with missing field NAME, while optional_bool yields the fallback.
  if (value == nullptr) return missing_field(name);
  return read_bool(*value);
}

template <class Json>
Result<bool, SchemaError> optional_bool(const Json& object, std::string_view name, bool fallback) {
  const Json* value = member(object, name);
  // A null value is not treated as absent; it fails in read_bool.
  if (value == nullptr) return fallback;
  return read_bool(*value);
}

template <class Json>
Result<void, SchemaError> expect_object(const Json& json, std::string_view struct_name) {
  // For example, an array where options are expected fails with "invalid type: sequence, expected
  // struct TextOptions".
  if (!json.is_object()) return invalid_type(json, "struct " + std::string(struct_name));
  return Ok();
}

template <class Json>
Result<TextFieldIndexing, SchemaError> read_indexing(const Json& json) {
  MORVANE_TRY(expect_object(json, "TextFieldIndexing"));
  // Starts from the TextFieldIndexing defaults. An absent record or tokenizer keeps its default,
  // while an absent fieldnorms is set to true.
  TextFieldIndexing indexing;
  if (const Json* record = member(json, "record")) {
    MORVANE_ASSIGN_OR_RETURN(std::string name, read_string(*record));
    auto option = parse_index_record_option(name);
    // An unknown record name fails with parse_index_record_option's unknown-variant message.
    if (!option) return Err(SchemaError(option.error()));
    indexing.set_index_option(*option);
  }
  MORVANE_ASSIGN_OR_RETURN(bool fieldnorms, optional_bool(json, "fieldnorms", true));
  indexing.set_fieldnorms(fieldnorms);
  if (const Json* tokenizer = member(json, "tokenizer")) {
    MORVANE_ASSIGN_OR_RETURN(std::string name, read_string(*tokenizer));
    indexing.set_tokenizer(name);
  }
  return indexing;
}

// Absent and null both mean "not indexed".
template <class Json>
Result<std::optional<TextFieldIndexing>, SchemaError> read_optional_indexing(const Json& object) {
  const Json* value = member(object, "indexing");
  // Unlike on boolean keys, null is accepted here and means not indexed.
  if (value == nullptr || value->is_null()) return std::optional<TextFieldIndexing>();
  MORVANE_ASSIGN_OR_RETURN(TextFieldIndexing indexing, read_indexing(*value));
  return std::optional<TextFieldIndexing>(std::move(indexing));
}

template <class Json>
Result<FastFieldTextOptions, SchemaError> read_fast_text(const Json& object) {
  const Json* value = member(object, "fast");
  // An absent fast key gives a default-constructed FastFieldTextOptions.
  if (value == nullptr) return FastFieldTextOptions();
  if (value->is_boolean()) {
    return FastFieldTextOptions::is_enabled(
        value->template get_ref<const typename Json::boolean_t&>());
  }
  // Only an object whose with_tokenizer is a string is accepted. An empty object, a non-string
  // with_tokenizer, or a number or string in place of the whole value all fall through to the
  // untagged-enum failure.
  if (value->is_object()) {
    const Json* tokenizer = member(*value, "with_tokenizer");
    if (tokenizer != nullptr && tokenizer->is_string()) {
      return FastFieldTextOptions::enabled_with_tokenizer(
          tokenizer->template get_ref<const typename Json::string_t&>());
    }
  }
  return Err(SchemaError("data did not match any variant of untagged enum FastFieldTextOptions"));
}

template <class Json>
Result<FieldType, SchemaError> read_text_options(const Json& json) {
  MORVANE_TRY(expect_object(json, "TextOptions"));
  TextOptions options;
  // Keys are read in a fixed order (indexing, stored, fast, coerce), so when several keys are bad,
  // the first in this order is reported.
  MORVANE_ASSIGN_OR_RETURN(auto indexing, read_optional_indexing(json));
  if (indexing) options.set_indexing_options(std::move(*indexing));
  MORVANE_ASSIGN_OR_RETURN(bool stored, optional_bool(json, "stored", false));
  MORVANE_ASSIGN_OR_RETURN(FastFieldTextOptions fast, read_fast_text(json));
  MORVANE_ASSIGN_OR_RETURN(bool coerce, optional_bool(json, "coerce", false));
  // stored and coerce default to false when absent.
  options.set_stored(stored).set_fast_options(std::move(fast)).set_coerce(coerce);
  return FieldType::str(std::move(options));
}

template <class Json>
Result<NumericOptions, SchemaError> read_numeric_options(const Json& json) {
  MORVANE_TRY(expect_object(json, "NumericOptions"));
  MORVANE_ASSIGN_OR_RETURN(bool indexed, required_bool(json, "indexed"));
  // fieldnorms defaults to the indexed flag when absent or null. For example, {"indexed": true,
  // "stored": false} reads with fieldnorms true.
  bool fieldnorms = indexed;
  if (const Json* value = member(json, "fieldnorms"); value != nullptr && !value->is_null()) {
    MORVANE_ASSIGN_OR_RETURN(fieldnorms, read_bool(*value));
  }
  MORVANE_ASSIGN_OR_RETURN(bool fast, optional_bool(json, "fast", false));
  // stored is required for numeric fields, while fast and coerce default to false.
  MORVANE_ASSIGN_OR_RETURN(bool stored, required_bool(json, "stored"));
  MORVANE_ASSIGN_OR_RETURN(bool coerce, optional_bool(json, "coerce", false));
  return NumericOptions()
      .set_indexed(indexed)
      .set_fieldnorms(fieldnorms)
      .set_fast(fast)
      .set_stored(stored)
      .set_coerce(coerce);
}

template <class Json>
Result<FieldType, SchemaError> read_date_options(const Json& json) {
  MORVANE_TRY(expect_object(json, "DateOptions"));
  MORVANE_ASSIGN_OR_RETURN(bool indexed, required_bool(json, "indexed"));
  // Unlike numeric options, date fieldnorms is required and has no fallback to indexed.
  MORVANE_ASSIGN_OR_RETURN(bool fieldnorms, required_bool(json, "fieldnorms"));
  MORVANE_ASSIGN_OR_RETURN(bool fast, optional_bool(json, "fast", false));
  MORVANE_ASSIGN_OR_RETURN(bool stored, required_bool(json, "stored"));
  // An absent precision means seconds. A present one must be a string naming a precision, or the
  // parser's error is returned.
  DateTimePrecision precision = DateTimePrecision::Seconds;
  if (const Json* value = member(json, "precision")) {
    MORVANE_ASSIGN_OR_RETURN(std::string name, read_string(*value));
    auto parsed = parse_date_time_precision(name);
    if (!parsed) return Err(SchemaError(parsed.error()));
    precision = *parsed;
  }
  return FieldType::date(DateOptions()
                             .set_indexed(indexed)
                             .set_fieldnorms(fieldnorms)
                             .set_fast(fast)
                             .set_stored(stored)
                             .set_precision(precision));
}

template <class Json>
Result<FieldType, SchemaError> read_facet_options(const Json& json) {
  MORVANE_TRY(expect_object(json, "FacetOptions"));
  // stored is the only facet key read; any other keys in the object are ignored.
  MORVANE_ASSIGN_OR_RETURN(bool stored, required_bool(json, "stored"));
  return FieldType::facet(FacetOptions().set_stored(stored));
}

template <class Json>
Result<FieldType, SchemaError> read_bytes_options(const Json& json) {
  MORVANE_TRY(expect_object(json, "BytesOptions"));
  MORVANE_ASSIGN_OR_RETURN(bool indexed, required_bool(json, "indexed"));
  // Bytes fieldnorms defaults to false rather than to indexed, and fast is required here.
  MORVANE_ASSIGN_OR_RETURN(bool fieldnorms, optional_bool(json, "fieldnorms", false));
  MORVANE_ASSIGN_OR_RETURN(bool fast, required_bool(json, "fast"));
  MORVANE_ASSIGN_OR_RETURN(bool stored, required_bool(json, "stored"));
  return FieldType::bytes(BytesOptions()
                              .set_indexed(indexed)
                              .set_fieldnorms(fieldnorms)
                              .set_fast(fast)
                              .set_stored(stored));
}

template <class Json>
Result<FieldType, SchemaError> read_json_object_options(const Json& json) {
  MORVANE_TRY(expect_object(json, "JsonObjectOptions"));
  // stored is required; indexing, fast and expand_dots_enabled may be absent.
  MORVANE_ASSIGN_OR_RETURN(bool stored, required_bool(json, "stored"));
  MORVANE_ASSIGN_OR_RETURN(auto indexing, read_optional_indexing(json));
  MORVANE_ASSIGN_OR_RETURN(FastFieldTextOptions fast, read_fast_text(json));
  MORVANE_ASSIGN_OR_RETURN(bool expand_dots, optional_bool(json, "expand_dots_enabled", false));
  JsonObjectOptions options;
  options.set_stored(stored).set_fast_options(std::move(fast)).set_expand_dots_enabled(expand_dots);
  // The indexing is applied last and only when present. set_indexing_options also marks the object
  // indexed, so an absent or null indexing leaves it unindexed.
  if (indexing) options.set_indexing_options(std::move(*indexing));
  return FieldType::json_object(std::move(options));
}

template <class Json>
Result<FieldType, SchemaError> read_ip_addr_options(const Json& json) {
  MORVANE_TRY(expect_object(json, "IpAddrOptions"));
  // All four IP address flags are required, with no defaults.
  MORVANE_ASSIGN_OR_RETURN(bool fast, required_bool(json, "fast"));
  MORVANE_ASSIGN_OR_RETURN(bool stored, required_bool(json, "stored"));
  MORVANE_ASSIGN_OR_RETURN(bool indexed, required_bool(json, "indexed"));
  MORVANE_ASSIGN_OR_RETURN(bool fieldnorms, required_bool(json, "fieldnorms"));
  return FieldType::ip_addr(
      IpAddrOptions().set_fast(fast).set_stored(stored).set_indexed(indexed).set_fieldnorms(
          fieldnorms));
}

template <class Json>
Result<FieldType, SchemaError> read_field_type(std::string_view type_name, const Json& options) {
  if (type_name == "text") return read_text_options(options);
  // The four numeric types share one options layout and differ only in the FieldType built from
  // it; "bool" takes the last branch.
  if (type_name == "u64" || type_name == "i64" || type_name == "f64" || type_name == "bool") {
    MORVANE_ASSIGN_OR_RETURN(NumericOptions numeric, read_numeric_options(options));
    if (type_name == "u64") return FieldType::u64(numeric);
    if (type_name == "i64") return FieldType::i64(numeric);
    if (type_name == "f64") return FieldType::f64(numeric);
    return FieldType::boolean(numeric);
  }
  if (type_name == "date") return read_date_options(options);
  if (type_name == "facet") return read_facet_options(options);
  if (type_name == "bytes") return read_bytes_options(options);
  if (type_name == "json_object") return read_json_object_options(options);
  if (type_name == "ip_addr") return read_ip_addr_options(options);
  // A type name outside the list, such as "string", fails with a message naming every accepted
  // type.
  return Err(SchemaError("unknown variant `" + std::string(type_name) +
                         "`, expected one of `text`, `u64`, `i64`, `f64`, `bool`, `date`, "
                         "`facet`, `bytes`, `json_object`, `ip_addr`"));
}

template <class Json>
Result<FieldEntry, SchemaError> read_field_entry(const Json& json) {
  MORVANE_TRY(expect_object(json, "FieldEntry"));
  const Json* name = member(json, "name");
  // Keys are checked in the order name, type, options, so a missing name is reported before a
  // missing type.
  if (name == nullptr) return missing_field("name");
  MORVANE_ASSIGN_OR_RETURN(std::string field_name, read_string(*name));
  const Json* type = member(json, "type");
  if (type == nullptr) return missing_field("type");
  MORVANE_ASSIGN_OR_RETURN(std::string type_name, read_string(*type));
  const Json* options = member(json, "options");
  // A missing options key fails with "value is missing" instead of the missing field message.
  if (options == nullptr) return Err(SchemaError("value is missing"));
  MORVANE_ASSIGN_OR_RETURN(FieldType field_type, read_field_type(type_name, *options));
  return FieldEntry(std::move(field_name), std::move(field_type));
}

template <class Json>
Result<Schema, SchemaError> read_schema(const Json& json) {
  if (!json.is_array()) return invalid_type(json, "a sequence");
  SchemaBuilder builder;
  // Entries are read and added in array order, so each entry's id is its position in the array.
  // The first failing entry stops the read.
  for (const Json& field : json) {
    MORVANE_ASSIGN_OR_RETURN(FieldEntry entry, read_field_entry(field));
    // Names here get only add_field's duplicate check, "Field already exists in schema NAME", and
    // not is_valid_field_name.
    MORVANE_TRY(builder.add_field(std::move(entry)));
  }
  // An empty array gives an empty schema.
  return std::move(builder).build();
}

}  // namespace

OrderedJson field_entry_to_json(const FieldEntry& entry) {
  OrderedJson json = OrderedJson::object();
  json["name"] = entry.name();
  json["type"] = entry.field_type().type_name();
  json["options"] = options_to_json(entry.field_type());
  return json;
}

Result<FieldEntry, SchemaError> field_entry_from_json(const nlohmann::json& json) {
  return read_field_entry(json);
}

Result<FieldEntry, SchemaError> field_entry_from_json(const OrderedJson& json) {
  return read_field_entry(json);
}

OrderedJson Schema::to_json() const {
  OrderedJson json = OrderedJson::array();
  // Fields are written in id order, so reading the array back gives every field the same id.
  for (const FieldEntry& entry : inner_->fields) json.push_back(field_entry_to_json(entry));
  return json;
}

Result<Schema, SchemaError> Schema::from_json(const nlohmann::json& json) {
  return read_schema(json);
}

Result<Schema, SchemaError> Schema::from_json(const OrderedJson& json) { return read_schema(json); }

Result<Schema, SchemaError> Schema::from_json_text(std::string_view text) {
  OrderedJson json;
  // Only parsing can throw, because read_schema uses non-throwing accessors; the try block
  // therefore covers just the parse.
  try {
    json = OrderedJson::parse(text);
  } catch (const nlohmann::json::exception& e) {
    // The parser's what() text becomes the SchemaError message.
    return Err(SchemaError(e.what()));
  }
  return read_schema(json);
}

}  // namespace morvane
