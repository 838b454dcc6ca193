// Version: the engine version and the index format version a file was
// written with.
//
// Every footed file records the writer's Version; readers accept index
// format versions INDEX_FORMAT_OLDEST_SUPPORTED_VERSION to
// INDEX_FORMAT_VERSION. Plain value type.
#pragma once

#include <cstdint>
#include <string>

namespace morvane {

struct Version {
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t patch = 0;
  uint32_t index_format_version = 0;

  // "Version { major: 0, minor: 25, patch: 0, index_format_version: 7 }".
  std::string debug_string() const;

  friend bool operator==(const Version&, const Version&) = default;
};

// The index format this library writes.
inline constexpr uint32_t INDEX_FORMAT_VERSION = 7;
// The oldest index format this library can read.
inline constexpr uint32_t INDEX_FORMAT_OLDEST_SUPPORTED_VERSION = 4;

// The running library's version, recorded in every footer it writes.
inline constexpr Version VERSION{0, 25, 0, INDEX_FORMAT_VERSION};

}  // namespace morvane
