// Type: the value type of a term, written as one ASCII code byte after the
// field id (see term.h), and the value type of a schema field.
//
// Plain enumeration; the functions are stateless.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace morvane {

enum class Type : uint8_t {
  Str = 's',
  U64 = 'u',
  I64 = 'i',
  F64 = 'f',
  Bool = 'o',
  Date = 'd',
  Facet = 'h',
  Bytes = 'b',
  Json = 'j',
  IpAddr = 'p',
};

// Every type, in schema tag order.
inline constexpr Type ALL_TYPES[] = {Type::Str,  Type::U64,   Type::I64,   Type::F64,
                                     Type::Bool, Type::Date,  Type::Facet, Type::Bytes,
                                     Type::Json, Type::IpAddr};

constexpr uint8_t type_code(Type type) { return static_cast<uint8_t>(type); }

// The type of a code byte, or nullopt for any byte that is not a type code.
constexpr std::optional<Type> type_from_code(uint8_t code) {
  for (Type type : ALL_TYPES) {
    if (type_code(type) == code) return type;
  }
  return std::nullopt;
}

// The debug name: "Str", "U64", "I64", "F64", "Bool", "Date", "Facet",
// "Bytes", "Json" or "IpAddr".
std::string_view type_name(Type type);

}  // namespace morvane
