// Test helpers: straightforward edit distances over Unicode scalar values,
// used as the model the automata are checked against, and UTF-8 conversion.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "morvane/common/utf8.h"

namespace morvane::levenshtein::testing {

// Full table of edit distances between prefixes of `a` (rows) and `b`
// (columns); with `transposition`, an adjacent swap that is not edited
// further costs one.
inline std::vector<std::vector<uint32_t>> distance_table(const std::u32string& a,
                                                         const std::u32string& b,
                                                         bool transposition) {
  std::vector<std::vector<uint32_t>> d(a.size() + 1, std::vector<uint32_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = static_cast<uint32_t>(i);
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = static_cast<uint32_t>(j);
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      uint32_t best = std::min(d[i - 1][j] + 1, d[i][j - 1] + 1);
      best = std::min(best, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1));
      if (transposition && i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        best = std::min(best, d[i - 2][j - 2] + 1);
      }
      d[i][j] = best;
    }
  }
  return d;
}

inline uint32_t reference_distance(const std::u32string& text, const std::u32string& candidate,
                                   bool transposition) {
  return distance_table(text, candidate, transposition)[text.size()][candidate.size()];
}

// The smallest distance from `text` to any prefix of `candidate`.
inline uint32_t reference_prefix_distance(const std::u32string& text,
                                          const std::u32string& candidate, bool transposition) {
  const auto d = distance_table(text, candidate, transposition);
  return *std::min_element(d[text.size()].begin(), d[text.size()].end());
}

// The distance from `text` to the shortest prefix of `candidate` within
// `max_distance` of it, or max_distance + 1 when there is none.
inline uint32_t reference_shortest_prefix_distance(const std::u32string& text,
                                                   const std::u32string& candidate,
                                                   bool transposition, uint32_t max_distance) {
  const auto d = distance_table(text, candidate, transposition);
  for (uint32_t value : d[text.size()]) {
    if (value <= max_distance) return value;
  }
  return max_distance + 1;
}

inline std::string to_utf8(const std::u32string& s) {
  std::string out;
  std::array<uint8_t, 4> bytes;
  for (char32_t c : s) {
    const size_t len = encode_utf8(c, bytes);
    out.append(reinterpret_cast<const char*>(bytes.data()), len);
  }
  return out;
}

inline std::u32string to_u32(const std::string& s) {
  const std::vector<char32_t> chars = decode_utf8_lossy(s);
  return std::u32string(chars.begin(), chars.end());
}

}  // namespace morvane::levenshtein::testing
