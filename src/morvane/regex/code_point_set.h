// CodePointSet: a set of code points (or bytes) as sorted, merged, inclusive
// ranges, the form in which character classes reach the compiler.
//
// Plain value type. Ranges added in any order are sorted and merged by
// canonicalize(), which every set operation leaves done.
#pragma once

#include <cstdint>
#include <vector>

namespace morvane::regex {

inline constexpr uint32_t MAX_SCALAR = 0x10FFFF;
inline constexpr uint32_t SURROGATE_FIRST = 0xD800;
inline constexpr uint32_t SURROGATE_LAST = 0xDFFF;

struct CodePointRange {
  uint32_t first;
  uint32_t last;  // inclusive
  friend bool operator==(const CodePointRange&, const CodePointRange&) = default;
};

class CodePointSet {
 public:
  CodePointSet() = default;
  explicit CodePointSet(std::vector<CodePointRange> ranges);
  static CodePointSet single(uint32_t cp) { return CodePointSet({{cp, cp}}); }

  // Adds [first, last] (requires first <= last) without re-sorting; call
  // canonicalize() before reading.
  void push(uint32_t first, uint32_t last) { ranges_.push_back({first, last}); }
  void canonicalize();

  void add_all(const CodePointSet& other);
  // The complement within [0, max], leaving out the surrogates when max is
  // beyond them (Unicode scalar values).
  void negate(uint32_t max);
  // Removes the surrogates (they are not scalar values).
  void remove_surrogates();

  bool empty() const { return ranges_.empty(); }
  bool contains(uint32_t cp) const;
  // The largest member; requires !empty().
  uint32_t max() const { return ranges_.back().last; }
  const std::vector<CodePointRange>& ranges() const { return ranges_; }

  friend bool operator==(const CodePointSet&, const CodePointSet&) = default;

 private:
  std::vector<CodePointRange> ranges_;
};

}  // namespace morvane::regex
