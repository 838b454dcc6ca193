// Incompatibility: why an index file cannot be read by this library.
//
// Produced by the footer compatibility check when a file's index format
// version lies outside the supported range; carried by
// OpenReadError::IncompatibleIndex and MorvaneError::IncompatibleIndex.
// Plain value type.
#pragma once

#include <string>

#include "morvane/error/version.h"

namespace morvane {

// The one kind of incompatibility: an index format version mismatch.
struct Incompatibility {
  Version library_version;
  Version index_version;

  static Incompatibility index_mismatch(Version library_version, Version index_version) {
    return Incompatibility{library_version, index_version};
  }

  // "Library version: 7, index version: 3. Change morvane to a version
  // compatible with index format 3 (e.g. 0.19.x) and rebuild your project."
  std::string to_string() const;
  // "IndexMismatch { library_version: Version { .. }, index_version: Version { .. } }".
  std::string debug_string() const;

  friend bool operator==(const Incompatibility&, const Incompatibility&) = default;
};

}  // namespace morvane
