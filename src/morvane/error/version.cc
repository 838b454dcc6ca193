/*
 * Formats a Version as a one-line debug string of its three release numbers and its index format
 * version.
 */
#include "morvane/error/version.h"

#include <fmt/format.h>

namespace morvane {

std::string Version::debug_string() const {
  return fmt::format("Version {{ major: {}, minor: {}, patch: {}, index_format_version: {} }}",
                     major, minor, patch, index_format_version);
}

}  // namespace morvane
