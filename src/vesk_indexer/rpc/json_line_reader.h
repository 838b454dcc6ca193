// Parses one request line into a JSON value, refusing deep nesting.
//
// The parser is iterative (it never recurses per nesting level), and values
// nested 128 levels deep or more are refused before they are built, so no
// line can exhaust the stack. Trailing characters other than white space are
// an error. Thread-compatible: a free function with no shared state.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "morvane/common/result.h"

namespace vesk {

// Arrays and objects may nest at most this many levels (127 accepted).
inline constexpr int MAX_JSON_DEPTH = 127;

// Returns the value, or the reader's error text ("parse error at line 1,
// column 1: syntax error while parsing value - unexpected end of input ...",
// "recursion limit exceeded at line 1, column 129"). A key of
// `record_fields` repeated in the outermost object is refused with
// "duplicate field `key`", as a typed record would refuse it.
morvane::Result<nlohmann::json, std::string> parse_json_line(
    std::string_view line, std::initializer_list<std::string_view> record_fields = {});

}  // namespace vesk
