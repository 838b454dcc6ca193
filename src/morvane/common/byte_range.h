// ByteRange: a half-open range [start, end) of byte offsets.
//
// Plain value type. Rendered as "start..end".
#pragma once

#include <cstddef>
#include <string>

namespace morvane {

struct ByteRange {
  size_t start = 0;
  size_t end = 0;

  // end - start, or 0 when end < start.
  size_t len() const { return end > start ? end - start : 0; }
  bool is_empty() const { return end <= start; }

  std::string debug_string() const { return std::to_string(start) + ".." + std::to_string(end); }

  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

}  // namespace morvane
