// Parses one request line into a JSON value, refusing deep nesting.
//
// Values nested 128 levels deep or more are refused before they are built,
// so no line can exhaust the stack. Stateless; callable from any thread.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "morvane/common/json_reader.h"
#include "morvane/common/result.h"

namespace vesk {

// Arrays and objects may nest at most this many levels (127 accepted).
inline constexpr int MAX_JSON_DEPTH = 127;

// Returns the value, or the reader's error text. A key of `record_fields`
// repeated in the outermost object is refused with "duplicate field `key`".
inline morvane::Result<nlohmann::json, std::string> parse_json_line(
    std::string_view line, std::initializer_list<std::string_view> record_fields = {}) {
  return morvane::read_json(line, {.max_depth = MAX_JSON_DEPTH, .record_fields = record_fields});
}

}  // namespace vesk
