/*
 * Turns schema fields and document values into records in a columnar writer. from_schema builds
 * one slot per field id, filled only for fast fields. Each slot holds the column name, type tag,
 * date precision, optional fast-field tokenizer and expand-dots flag, and U64/I64/F64 columns are
 * pinned to their numerical type. add_document sends each value through add_doc_value. That
 * function unrolls arrays, passes JSON objects to a recursive walk that records each leaf under
 * the field name, separator and path, and sends other leaves to record_leaf by value kind.
 * json_path_ and json_column_name_ are scratch state reused across calls.
 */
#include "morvane/fastfield/fast_fields_writer.h"

#include "morvane/common/debug_text.h"

namespace morvane::fastfield {
namespace {

using columnar::NumericalType;
using columnar::NumericalValue;

// Only the three numerical field tags force a column type. All other tags, including JSON, let the
// columnar writer choose the type from the values.
std::optional<NumericalType> forced_type(FieldTypeTag tag) {
  switch (tag) {
    case FieldTypeTag::U64: return NumericalType::U64;
    case FieldTypeTag::I64: return NumericalType::I64;
    case FieldTypeTag::F64: return NumericalType::F64;
    default: return std::nullopt;
  }
}

// Accessors are tried in the order u64, i64, f64, and the first one that yields a value decides
// the numerical kind.
std::optional<NumericalValue> numerical_of(const ReferenceValue& value) {
  if (const auto v = value.as_u64()) return NumericalValue::u64(*v);
  if (const auto v = value.as_i64()) return NumericalValue::i64(*v);
  if (const auto v = value.as_f64()) return NumericalValue::f64(*v);
  return std::nullopt;
}

}  // namespace

Result<FastFieldsWriter, MorvaneError> FastFieldsWriter::from_schema(
    const Schema& schema, const TokenizerManager& fast_field_tokenizers) {
  FastFieldsWriter writer;
  for (const auto& [field, entry] : schema.fields()) {
    // Grows fields_ to the highest field id + 1 before the fast check. Lookups by any schema field
    // id then stay in range, and non-fast ids keep an empty slot.
    if (writer.fields_.size() <= field.field_id()) writer.fields_.resize(field.field_id() + 1);
    if (!entry->is_fast()) continue;
    const FieldType& type = entry->field_type();
    FastField fast{entry->name(), type.tag(), std::nullopt, std::nullopt, false};
    // Points at the options' optional tokenizer name. It stays null when the type has neither text
    // nor JSON options.
    const std::optional<std::string>* tokenizer_name = nullptr;
    if (const TextOptions* text = type.text_options()) {
      tokenizer_name = &text->get_fast_field_tokenizer_name();
    }
    // JSON options are read after text options. expand_dots is set only here, so non-JSON fields
    // keep false.
    if (const JsonObjectOptions* json = type.json_object_options()) {
      tokenizer_name = &json->get_fast_field_tokenizer_name();
      fast.expand_dots = json->is_expand_dots_enabled();
    }
    // With no tokenizer name, the tokenizer stays empty and text is recorded as one whole string.
    if (tokenizer_name != nullptr && tokenizer_name->has_value()) {
      // An unregistered name makes the whole construction fail. The test's "nope" gives
      // SchemaError.
      fast.tokenizer = fast_field_tokenizers.get(**tokenizer_name);
      if (!fast.tokenizer) {
        return Err(MorvaneError(MorvaneError::SchemaError{
            "Tokenizer " + debug_quote(**tokenizer_name) + " not found"}));
      }
    }
    if (const DateOptions* date = type.date_options()) fast.precision = date->get_precision();
    if (const std::optional<NumericalType> forced = forced_type(type.tag())) {
      // The type is forced on the column name at creation, so every number later recorded under
      // that name is coerced to it.
      writer.columnar_.force_numerical_type(fast.column_name, *forced);
    }
    writer.fields_[field.field_id()] = std::move(fast);
  }
  return writer;
}

void FastFieldsWriter::add_document(RowId doc_id, const CompactDoc& doc) {
  for (const auto& [field, value] : doc.field_values()) {
    add_doc_value(doc_id, field, value.as_value());
  }
}

void FastFieldsWriter::add_doc_value(RowId doc_id, Field field, const ReferenceValue& value) {
  // Values of ids outside fields_ or of non-fast fields are dropped silently.
  if (field.field_id() >= fields_.size() || !fields_[field.field_id()]) return;
  FastField& fast = *fields_[field.field_id()];
  // Each element is recorded under the same doc id, so [1, null, 2] stores 1 and 2. The null is
  // dropped by the check below.
  if (value.is_array()) {
    for (const ReferenceValue& element : value.iter_array()) {
      if (element.is_array()) continue;  // arrays of arrays hold no fast value
      add_doc_value(doc_id, field, element);
    }
    return;
  }
  if (value.is_null()) return;
  // JSON fields accept only an object at the top level. The shared path writer is cleared and
  // given this field's expand-dots flag before each walk.
  if (fast.type == FieldTypeTag::JsonObject) {
    if (!value.is_object()) return;
    json_path_.clear();
    json_path_.set_expand_dots(fast.expand_dots);
    record_json(doc_id, fast, value, 0);
    return;
  }
  // Non-leaf values of other fields, such as objects, are ignored.
  if (value.is_leaf()) record_leaf(doc_id, fast, value);
}

void FastFieldsWriter::record_leaf(RowId doc_id, FastField& field, const ReferenceValue& value) {
  const std::string_view name = field.column_name;
  // If the forced type's coercion yields nothing, the number is not recorded at all.
  if (const std::optional<NumericalValue> number = numerical_of(value)) {
    const std::optional<NumericalType> forced = forced_type(field.type);
    if (!forced) {
      columnar_.record_numerical(doc_id, name, *number);
    } else if (const auto coerced = number->coerce(*forced)) {
      columnar_.record_numerical(doc_id, name, *coerced);
    }
  } else if (const auto flag = value.as_bool()) {
    columnar_.record_bool(doc_id, name, *flag);
  } else if (const auto date = value.as_date()) {
    // Truncation happens before conversion to nanoseconds. At Seconds, 1,999,999,999 ns is stored
    // as 1,000,000,000 and -1,500,000,000 as -1,000,000,000.
    const DateTime stored = field.precision ? date->truncate(*field.precision) : *date;
    columnar_.record_datetime(doc_id, name, stored.into_timestamp_nanos());
  } else if (const auto ip = value.as_ip_addr()) {
    columnar_.record_ip_addr(doc_id, name, ip->to_u128());
  } else if (const auto bytes = value.as_bytes()) {
    columnar_.record_bytes(doc_id, name, *bytes);
  } else if (const auto facet = value.as_facet()) {
    columnar_.record_str(doc_id, name, *facet);
  } else if (const auto text = value.as_str()) {
    record_text(doc_id, name, field.tokenizer, *text);
  } else if (const PreTokenizedString* tokens = value.as_pre_tok_str()) {
    for (const Token& token : tokens->tokens) columnar_.record_str(doc_id, name, token.text);
  }
}

void FastFieldsWriter::record_text(RowId doc_id, std::string_view column_name,
                                   std::optional<TextAnalyzer>& tokenizer, std::string_view text) {
  // Without a tokenizer, "Hello World" stays a single term.
  if (!tokenizer) {
    columnar_.record_str(doc_id, column_name, text);
    return;
  }
  // Each token from the stream is recorded as its own string. The default tokenizer turns "Hello
  // World" into "hello" and "world".
  TokenStream& stream = tokenizer->token_stream(text);
  while (stream.advance()) columnar_.record_str(doc_id, column_name, stream.token().text);
}

void FastFieldsWriter::record_json(RowId doc_id, FastField& field, const ReferenceValue& value,
                                   size_t depth) {
  // Depth grows by one per object member and per array element. A leaf two keys under the field
  // sits at depth 2, and a leaf 21 keys down is dropped.
  if (depth > JSON_DEPTH_LIMIT) return;
  if (value.is_object()) {
    for (const auto& [key, member] : value.iter_object()) {
      json_path_.push(key);
      record_json(doc_id, field, member, depth + 1);
      // Popping after each member lets every sibling start from the same path prefix.
      json_path_.pop();
    }
  } else if (value.is_array()) {
    for (const ReferenceValue& element : value.iter_array()) {
      record_json(doc_id, field, element, depth + 1);
    }
  } else {
    // Anything that is neither object nor array goes to the leaf recorder, which ignores kinds it
    // does not handle.
    record_json_leaf(doc_id, field, value);
  }
}

void FastFieldsWriter::record_json_leaf(RowId doc_id, FastField& field,
                                        const ReferenceValue& value) {
  // The name is rebuilt into the reused buffer for every leaf.
  json_column_name_.assign(field.column_name);
  json_column_name_.push_back(JSON_PATH_SEGMENT_SEP);
  json_column_name_.append(json_path_.as_str());
  const std::string_view name = json_column_name_;
  // JSON leaves differ from record_leaf: no forced numerical type, no date truncation, and IP,
  // bytes, facets and pre-tokenized text are not recorded. Text still uses the field's tokenizer.
  if (const auto number = numerical_of(value)) {
    columnar_.record_numerical(doc_id, name, *number);
  } else if (const auto flag = value.as_bool()) {
    columnar_.record_bool(doc_id, name, *flag);
  } else if (const auto date = value.as_date()) {
    columnar_.record_datetime(doc_id, name, date->into_timestamp_nanos());
  } else if (const auto text = value.as_str()) {
    record_text(doc_id, name, field.tokenizer, *text);
  }
}

}  // namespace morvane::fastfield
