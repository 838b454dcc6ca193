/*
 * Produces the two renderings of an index-format mismatch: display text that names the format
 * versions and advises a compatible release, and a debug struct form that nests both full
 * versions.
 */
#include "morvane/error/incompatibility.h"

#include <fmt/format.h>

namespace morvane {

std::string Incompatibility::to_string() const {
  // Only index_format_version is printed here. Index Version{0,19,2,3} against library format 7
  // gives "Library version: 7, index version: 3" and advice "(e.g. 0.19.x)", built from the
  // index's major and minor.
  const std::string error =
      fmt::format("Library version: {}, index version: {}", library_version.index_format_version,
                  index_version.index_format_version);
  const std::string advice = fmt::format(
      "Change morvane to a version compatible with index format {} (e.g. {}.{}.x) and rebuild "
      "your project.",
      index_version.index_format_version, index_version.major, index_version.minor);
  return error + ". " + advice;
}

std::string Incompatibility::debug_string() const {
  return "IndexMismatch { library_version: " + library_version.debug_string() +
         ", index_version: " + index_version.debug_string() + " }";
}

}  // namespace morvane
