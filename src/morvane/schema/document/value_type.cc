/*
 * Maps each ValueType enumerator to its own name as a string view into a literal.
 */
#include "morvane/schema/document/value_type.h"

namespace morvane {

std::string_view value_type_name(ValueType type) {
  switch (type) {
    case ValueType::Null:
      return "Null";
    case ValueType::String:
      return "String";
    case ValueType::U64:
      return "U64";
    case ValueType::I64:
      return "I64";
    case ValueType::F64:
      return "F64";
    case ValueType::DateTime:
      return "DateTime";
    case ValueType::Facet:
      return "Facet";
    case ValueType::Bytes:
      return "Bytes";
    case ValueType::IpAddr:
      return "IpAddr";
    case ValueType::Bool:
      return "Bool";
    case ValueType::PreTokStr:
      return "PreTokStr";
    case ValueType::Array:
      return "Array";
    case ValueType::Object:
      return "Object";
    case ValueType::JSONObject:
      return "JSONObject";
  }
  // This line is reached only for a value outside the listed enumerators, such as one cast from
  // another number, and falls back to "Null".
  return "Null";
}

}  // namespace morvane
