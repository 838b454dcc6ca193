/*
 * Renders a DataCorruption as text, adding the file path in backticks only when one is set.
 */
#include "morvane/error/data_corruption.h"

namespace morvane {

std::string DataCorruption::debug_string() const {
  std::string out = "Data corruption";
  if (filepath.has_value()) out += " (in file `" + filepath->string() + "`)";
  out += ": ";
  out += comment;
  return out;
}

}  // namespace morvane
