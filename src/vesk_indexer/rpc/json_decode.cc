/*
 * Words the errors of JSON decoding and reads JSON numbers by the range they must fit. json_kind
 * names a value's type, and describe_unexpected shows the value itself, cutting long strings.
 * invalid_type combines that description with the expected type. The json_as_* readers accept a
 * number whichever JSON number type holds it. decode_unsigned builds on json_as_u64, adding an
 * upper limit and those messages.
 */
#include "vesk_indexer/rpc/json_decode.h"

#include <fmt/format.h>

namespace vesk {
namespace {

// Strings longer than this many bytes are cut before they are shown.
constexpr size_t MAX_SHOWN_STRING_BYTES = 64;

}  // namespace

std::string_view json_kind(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return "boolean";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned: return "integer";
    case nlohmann::json::value_t::number_float: return "floating point";
    case nlohmann::json::value_t::string: return "string";
    case nlohmann::json::value_t::array: return "array";
    case nlohmann::json::value_t::object: return "object";
    // Covers the remaining value types, such as binary or discarded values.
    default: return "value";
  }
}

std::string describe_unexpected(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    case nlohmann::json::value_t::string: {
      const std::string& text = value.get_ref<const std::string&>();
      if (text.size() <= MAX_SHOWN_STRING_BYTES) {
        // The replace handler substitutes bytes that are not valid UTF-8 instead of throwing; dump
        // adds the surrounding quotes.
        return "string " + value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      }
      // Cutting may split a character; the replacing encoder keeps the
      // message valid UTF-8 anyway.
      nlohmann::json cut = text.substr(0, MAX_SHOWN_STRING_BYTES);
      std::string shown = cut.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      // Inserted before the closing quote, so a 100-byte string shows its first 64 bytes followed
      // by ... inside the quotes.
      shown.insert(shown.size() - 1, "...");
      return "string " + shown;
    }
    default:
      // An integer 5 is shown as "integer `5`".
      return fmt::format("{} `{}`", json_kind(value), value.dump());
  }
}

std::string invalid_type(const nlohmann::json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_unexpected(value), expected);
}

}  // namespace vesk

namespace vesk {

std::optional<uint64_t> json_as_u64(const nlohmann::json& value) {
  if (value.is_number_unsigned()) return value.get<uint64_t>();
  if (value.is_number_integer()) {
    const int64_t v = value.get<int64_t>();
    // A negative signed integer does not fit and falls through to nullopt.
    if (v >= 0) return static_cast<uint64_t>(v);
  }
  return std::nullopt;
}

morvane::Result<uint64_t, std::string> decode_unsigned(const nlohmann::json& value, uint64_t max,
                                                      std::string_view type_name) {
  auto number = json_as_u64(value);
  if (!number) {
    // A negative integer reaches here, because json_as_u64 refused it, and is worded as a bad
    // value: -1 with "usize" gives "invalid value: integer `-1`, expected usize". Floats, strings
    // and other values get the invalid-type wording.
    if (value.is_number_integer()) {
      return morvane::Err(
          fmt::format("invalid value: integer `{}`, expected {}", value.dump(), type_name));
    }
    return morvane::Err(invalid_type(value, type_name));
  }
  // With max 255, the input 300 gives "invalid value: integer `300`, expected" followed by the
  // type name.
  if (*number > max) {
    return morvane::Err(fmt::format("invalid value: integer `{}`, expected {}", *number, type_name));
  }
  return *number;
}

std::optional<int64_t> json_as_i64(const nlohmann::json& value) {
  if (value.is_number_unsigned()) {
    const uint64_t v = value.get<uint64_t>();
    // An unsigned value above INT64_MAX, such as 2^63, has no int64 form.
    if (v <= static_cast<uint64_t>(INT64_MAX)) return static_cast<int64_t>(v);
    return std::nullopt;
  }
  if (value.is_number_integer()) return value.get<int64_t>();
  return std::nullopt;
}

std::optional<double> json_as_f64(const nlohmann::json& value) {
  // Large integers round to the nearest double, so 2^64 - 1 becomes 2^64.
  if (value.is_number_unsigned()) return static_cast<double>(value.get<uint64_t>());
  if (value.is_number_integer()) return static_cast<double>(value.get<int64_t>());
  if (value.is_number_float()) return value.get<double>();
  return std::nullopt;
}

}  // namespace vesk
