/*
 * Converts an nlohmann JSON value, sorted-map or insertion-ordered, into an OwnedValue by
 * recursive descent. convert dispatches on the node type: arrays and objects spend one unit of the
 * nesting budget and recurse through convert_array or convert_object, and everything else goes to
 * convert_leaf. Errors travel back as Err strings through MORVANE_ASSIGN_OR_RETURN. The first bad
 * string, bad key or too-deep container ends the whole conversion.
 */
#include "morvane/schema/document/json_value_conversion.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string_view>

#include "morvane/common/utf8.h"
#include "morvane/schema/document/rfc3339.h"

namespace morvane {
namespace {

constexpr uint64_t TWO_POW_63 = uint64_t{1} << 63;

// The UTF-8 check runs first. can_be_rfc3339_date_time screens strings before the full parse, and
// a string that passes the screen but fails parse_rfc3339 stays a Str.
Result<OwnedValue, std::string> string_value(const std::string& text) {
  if (!is_valid_utf8(text)) return Err(std::string("JSON string is not valid UTF-8"));
  if (can_be_rfc3339_date_time(text)) {
    if (std::optional<DateTime> date = parse_rfc3339(text)) return OwnedValue::from_date(*date);
  }
  return OwnedValue::from_str(text);
}

template <class Json>
Result<OwnedValue, std::string> convert(const Json& json, size_t depth_left);

Err<std::string> too_deep() {
  return Err("JSON value is nested deeper than " + std::to_string(MAX_VALUE_NESTING_DEPTH) +
             " levels");
}

// Kept out of line so the leaf switch and its temporaries do not add to the frame of convert,
// which is on the stack once per nesting level.
template <class Json>
[[gnu::noinline]] Result<OwnedValue, std::string> convert_leaf(const Json& json) {
  switch (json.type()) {
    case nlohmann::json::value_t::boolean:
      return OwnedValue::from_bool(json.template get_ref<const typename Json::boolean_t&>());
    case nlohmann::json::value_t::number_unsigned: {
      const uint64_t value = json.template get_ref<const typename Json::number_unsigned_t&>();
      // For example 5 becomes I64(5), while 2^63 and above cannot fit an i64 and stay U64.
      if (value < TWO_POW_63) return OwnedValue::from_i64(static_cast<int64_t>(value));
      return OwnedValue::from_u64(value);
    }
    case nlohmann::json::value_t::number_integer:
      return OwnedValue::from_i64(json.template get_ref<const typename Json::number_integer_t&>());
    case nlohmann::json::value_t::number_float:
      return OwnedValue::from_f64(json.template get_ref<const typename Json::number_float_t&>());
    case nlohmann::json::value_t::string:
      return string_value(json.template get_ref<const typename Json::string_t&>());
    case nlohmann::json::value_t::binary: {
      const auto& binary = json.template get_ref<const typename Json::binary_t&>();
      return OwnedValue::from_bytes(std::vector<uint8_t>(binary.begin(), binary.end()));
    }
    // Null, and any other type not listed above, gives a Null value.
    default:
      return OwnedValue();
  }
}

template <class Json>
Result<OwnedValue, std::string> convert_array(const Json& json, size_t depth_left) {
  OwnedValue::Array elements;
  elements.reserve(json.size());
  for (const Json& element : json) {
    MORVANE_ASSIGN_OR_RETURN(OwnedValue value, convert(element, depth_left));
    elements.push_back(std::move(value));
  }
  return OwnedValue::from_array(std::move(elements));
}

template <class Json>
Result<OwnedValue, std::string> convert_object(const Json& json, size_t depth_left) {
  OwnedValue::Object members;
  members.reserve(json.size());
  for (auto it = json.begin(); it != json.end(); ++it) {
    // The key is checked before its value is converted, so a bad key fails without descending into
    // the value.
    if (!is_valid_utf8(it.key())) return Err(std::string("JSON object key is not valid UTF-8"));
    MORVANE_ASSIGN_OR_RETURN(OwnedValue value, convert(it.value(), depth_left));
    members.emplace_back(it.key(), std::move(value));
  }
  // A sorted-map object is already in key order; an insertion-ordered one is
  // sorted here. Keys are unique in both.
  std::stable_sort(members.begin(), members.end(), [](const auto& a, const auto& b) {
    return std::string_view(a.first) < std::string_view(b.first);
  });
  return OwnedValue::from_object(std::move(members));
}

// `depth_left` is the number of containers that may still be opened. The
// recursion runs through this small frame and the container frames only.
template <class Json>
Result<OwnedValue, std::string> convert(const Json& json, size_t depth_left) {
  // With depth_left 1, [1] converts, because the array spends the last unit and its leaves need
  // none, but [[1]] fails on the inner array.
  if (json.is_array()) {
    if (depth_left == 0) return too_deep();
    return convert_array(json, depth_left - 1);
  }
  if (json.is_object()) {
    if (depth_left == 0) return too_deep();
    return convert_object(json, depth_left - 1);
  }
  return convert_leaf(json);
}

}  // namespace

Result<OwnedValue, std::string> owned_value_from_json(const nlohmann::json& json) {
  return convert(json, MAX_VALUE_NESTING_DEPTH);
}

Result<OwnedValue, std::string> owned_value_from_json(const nlohmann::ordered_json& json) {
  return convert(json, MAX_VALUE_NESTING_DEPTH);
}

// With max_depth 0 only a leaf converts; an array or object at the top fails.
Result<OwnedValue, std::string> owned_value_from_json(const nlohmann::json& json,
                                                      size_t max_depth) {
  return convert(json, max_depth);
}

}  // namespace morvane
