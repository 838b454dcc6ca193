// Cardinality: how many values a row of a column has. The numeric value is
// the byte that starts a serialized column index.
#pragma once

#include <cstdint>
#include <string_view>

namespace morvane::column_index {

// Ordered: Full < Optional < Multivalued (merging takes the largest).
enum class Cardinality : uint8_t {
  Full = 0,         // exactly one value per row
  Optional = 1,     // zero or one
  Multivalued = 2,  // any number
};

inline std::string_view cardinality_name(Cardinality cardinality) {
  switch (cardinality) {
    case Cardinality::Full:
      return "Full";
    case Cardinality::Optional:
      return "Optional";
    case Cardinality::Multivalued:
      return "Multivalued";
  }
  return "Unknown";
}

}  // namespace morvane::column_index
