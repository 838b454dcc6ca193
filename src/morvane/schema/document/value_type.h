// ValueType: the kind names of document values, as errors and debug text
// show them. JSONObject only names the legacy stored form of JSON objects,
// which is read but never written. Plain enumeration.
#pragma once

#include <cstdint>
#include <string_view>

namespace morvane {

enum class ValueType : uint8_t {
  Null,
  String,
  U64,
  I64,
  F64,
  DateTime,
  Facet,
  Bytes,
  IpAddr,
  Bool,
  PreTokStr,
  Array,
  Object,
  JSONObject,
};

// "Null", "String", "U64", ..., "JSONObject": the enumerator's own name.
std::string_view value_type_name(ValueType type);

}  // namespace morvane
