// Quoted, escaped rendering of text (paths, file contents, parser errors)
// for log lines and error messages: Data directory: "/home/u/vesk".
#pragma once

#include <string>
#include <string_view>

namespace morvane {

// Wraps `text` in double quotes, escaping quotes, backslashes and control
// characters (\n, \t, \r, \0, other controls as \u{..}). Bytes that are not
// valid UTF-8 are shown as \x.. escapes.
std::string debug_quote(std::string_view text);

}  // namespace morvane
