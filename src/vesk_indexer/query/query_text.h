// The text processing the query translator does itself, without any
// analyzer: splitting a value into words and lower-casing them.
// Stateless; callable from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vesk {

// The pieces of `text` between runs of Unicode white space (the White_Space
// property: tab to carriage return, space, U+0085, U+00A0, U+1680, U+2000 to
// U+200A, U+2028, U+2029, U+202F, U+205F, U+3000), empty pieces dropped.
// Requires: `text` is valid UTF-8, as every string from parsed JSON is.
std::vector<std::string_view> split_whitespace(std::string_view text);

// `text` with every character replaced by its full Unicode lower-case
// mapping (root locale, one character at a time).
std::string lower_case_text(std::string_view text);

}  // namespace vesk
