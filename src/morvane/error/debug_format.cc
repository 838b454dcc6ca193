/*
 * Renders paths and optional text in quoted debug form, leaving the escaping to debug_quote.
 */
#include "morvane/error/debug_format.h"

#include <fmt/format.h>

namespace morvane {

std::string debug_path(const std::filesystem::path& path) { return debug_quote(path.native()); }

std::string debug_optional_text(const std::optional<std::string>& text) {
  // An empty optional renders as bare None, with no quotes.
  if (!text.has_value()) return "None";
  return "Some(" + debug_quote(*text) + ")";
}

}  // namespace morvane
