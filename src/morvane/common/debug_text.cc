/*
 * Renders text as a quoted, escaped string by walking it as alternating runs of valid UTF-8 and
 * single bytes that are not valid UTF-8.
 */
#include "morvane/common/debug_text.h"

#include <fmt/format.h>

#include "morvane/common/utf8.h"

namespace morvane {

std::string debug_quote(std::string_view text) {
  std::string out = "\"";
  out.reserve(text.size() + 2);
  while (!text.empty()) {
    // Each pass escapes the valid prefix byte by byte, copying multibyte characters unchanged. It
    // then shows the byte where the prefix ended as \xNN and continues after it.
    size_t valid = valid_utf8_prefix(text);
    for (char c : text.substr(0, valid)) {
      auto u = static_cast<unsigned char>(c);
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\0': out += "\\0"; break;
        default:
          if (u < 0x20 || u == 0x7F) out += fmt::format("\\u{{{:x}}}", u);
          else out += c;
      }
    }
    text.remove_prefix(valid);
    if (!text.empty()) {
      out += fmt::format("\\x{:02X}", static_cast<unsigned char>(text.front()));
      text.remove_prefix(1);
    }
  }
  out += '"';
  return out;
}

}  // namespace morvane
