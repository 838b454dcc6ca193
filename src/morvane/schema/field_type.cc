/*
 * Derives a field's serialized type name, term value type and indexing properties from its tag and
 * options variant. type_name and value_type switch on the tag. is_indexed, has_fieldnorms, is_fast
 * and is_stored visit the variant and choose a rule per options class at compile time.
 * index_record_option reads the indexing options of text and JSON fields and relies on is_indexed
 * for the other kinds.
 */
#include "morvane/schema/field_type.h"

namespace morvane {

std::string_view FieldType::type_name() const {
  switch (tag_) {
    case FieldTypeTag::Str:
      return "text";
    case FieldTypeTag::U64:
      return "u64";
    case FieldTypeTag::I64:
      return "i64";
    case FieldTypeTag::F64:
      return "f64";
    case FieldTypeTag::Bool:
      return "bool";
    case FieldTypeTag::Date:
      return "date";
    case FieldTypeTag::Facet:
      return "facet";
    case FieldTypeTag::Bytes:
      return "bytes";
    case FieldTypeTag::JsonObject:
      return "json_object";
    case FieldTypeTag::IpAddr:
      return "ip_addr";
  }
  // This fallback applies only to a tag value outside the enumerators.
  return "text";
}

Type FieldType::value_type() const {
  switch (tag_) {
    case FieldTypeTag::Str:
      return Type::Str;
    case FieldTypeTag::U64:
      return Type::U64;
    case FieldTypeTag::I64:
      return Type::I64;
    case FieldTypeTag::F64:
      return Type::F64;
    case FieldTypeTag::Bool:
      return Type::Bool;
    case FieldTypeTag::Date:
      return Type::Date;
    case FieldTypeTag::Facet:
      return Type::Facet;
    case FieldTypeTag::Bytes:
      return Type::Bytes;
    case FieldTypeTag::JsonObject:
      return Type::Json;
    case FieldTypeTag::IpAddr:
      return Type::IpAddr;
  }
  // Same fallback: a tag outside the enumerators maps to Str.
  return Type::Str;
}

bool FieldType::is_indexed() const {
  return std::visit(
      [](const auto& options) -> bool {
        using T = std::decay_t<decltype(options)>;
        // A text field counts as indexed exactly when it carries a TextFieldIndexing. The last
        // branch covers NumericOptions, DateOptions, BytesOptions and IpAddrOptions, each of which
        // has its own indexed flag.
        if constexpr (std::is_same_v<T, TextOptions>) {
          return options.get_indexing_options() != nullptr;
        } else if constexpr (std::is_same_v<T, JsonObjectOptions>) {
          return options.is_indexed();
        } else if constexpr (std::is_same_v<T, FacetOptions>) {
          return true;
        } else {
          return options.is_indexed();
        }
      },
      options_);
}

std::optional<IndexRecordOption> FieldType::index_record_option() const {
  if (const TextOptions* text = text_options()) {
    const TextFieldIndexing* indexing = text->get_indexing_options();
    if (indexing == nullptr) return std::nullopt;
    return indexing->index_option();
  }
  // A JSON field takes its record option from its text indexing options. Without them the result
  // is nullopt, whatever is_indexed() reports.
  if (const JsonObjectOptions* json = json_object_options()) {
    const TextFieldIndexing* indexing = json->get_text_indexing_options();
    if (indexing == nullptr) return std::nullopt;
    return indexing->index_option();
  }
  // Numeric, date, bytes, IP and facet fields get Basic whenever they are indexed. Facets are
  // always indexed, so they always get Basic.
  if (!is_indexed()) return std::nullopt;
  return IndexRecordOption::Basic;
}

bool FieldType::has_fieldnorms() const {
  return std::visit(
      [](const auto& options) -> bool {
        using T = std::decay_t<decltype(options)>;
        if constexpr (std::is_same_v<T, TextOptions>) {
          const TextFieldIndexing* indexing = options.get_indexing_options();
          // Field norms require indexing first. A text field without indexing options has none,
          // and the default branch likewise needs the indexed flag as well as the fieldnorms flag.
          return indexing != nullptr && indexing->fieldnorms();
        } else if constexpr (std::is_same_v<T, JsonObjectOptions> ||
                             std::is_same_v<T, FacetOptions>) {
          return false;
        } else {
          return options.is_indexed() && options.fieldnorms();
        }
      },
      options_);
}

bool FieldType::is_fast() const {
  return std::visit(
      [](const auto& options) -> bool {
        using T = std::decay_t<decltype(options)>;
        // FacetOptions has no fast flag, and facets are always fast. Every other options class,
        // text and JSON included, answers through its own is_fast.
        if constexpr (std::is_same_v<T, FacetOptions>) {
          return true;
        } else {
          return options.is_fast();
        }
      },
      options_);
}

bool FieldType::is_stored() const {
  // Every options class, facets included, has its own stored flag, so one generic lambda serves
  // all seven alternatives.
  return std::visit([](const auto& options) { return options.is_stored(); }, options_);
}

}  // namespace morvane
