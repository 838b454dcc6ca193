/*
 * Maps each Type to its debug name with a switch; a value outside the enumeration, such as a cast
 * from a byte that is no type code, falls through to "Str".
 */
#include "morvane/schema/type.h"

namespace morvane {

std::string_view type_name(Type type) {
  switch (type) {
    case Type::Str:
      return "Str";
    case Type::U64:
      return "U64";
    case Type::I64:
      return "I64";
    case Type::F64:
      return "F64";
    case Type::Bool:
      return "Bool";
    case Type::Date:
      return "Date";
    case Type::Facet:
      return "Facet";
    case Type::Bytes:
      return "Bytes";
    case Type::Json:
      return "Json";
    case Type::IpAddr:
      return "IpAddr";
  }
  return "Str";
}

}  // namespace morvane
