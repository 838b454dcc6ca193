// Helpers that render values the way error debug forms embed them.
//
// Stateless free functions, callable from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "morvane/common/debug_text.h"

namespace morvane {


// A path in its debug form: the quoted path text.
std::string debug_path(const std::filesystem::path& path);

// "None" or "Some(\"text\")".
std::string debug_optional_text(const std::optional<std::string>& text);

}  // namespace morvane
