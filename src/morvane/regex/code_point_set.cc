/*
 * Keeps code point sets as sorted, disjoint, non-adjacent ranges. negate() and contains() rely on
 * that form, and the constructor and add_all() restore it by canonicalizing.
 */
#include "morvane/regex/code_point_set.h"

#include <algorithm>

namespace morvane::regex {

CodePointSet::CodePointSet(std::vector<CodePointRange> ranges) : ranges_(std::move(ranges)) {
  canonicalize();
}

void CodePointSet::canonicalize() {
  std::sort(ranges_.begin(), ranges_.end(),
            [](const CodePointRange& a, const CodePointRange& b) { return a.first < b.first; });
  // Merges in place, with out counting the kept ranges. For example, {5,7} {1,3} {4,4} sorts to
  // {1,3} {4,4} {5,7} and merges to {1,7}.
  size_t out = 0;
  for (const CodePointRange& r : ranges_) {
    // Adjacent ranges merge as well as overlapping ones; `last + 1` cannot
    // overflow since members stay below 2^21.
    if (out > 0 && r.first <= ranges_[out - 1].last + 1) {
      ranges_[out - 1].last = std::max(ranges_[out - 1].last, r.last);
    } else {
      ranges_[out++] = r;
    }
  }
  ranges_.resize(out);
}

void CodePointSet::add_all(const CodePointSet& other) {
  ranges_.insert(ranges_.end(), other.ranges_.begin(), other.ranges_.end());
  canonicalize();
}

void CodePointSet::negate(uint32_t max) {
  std::vector<CodePointRange> out;
  // next is the lowest value not yet covered, and each gap before a range becomes a member. For
  // example, {41-5A} with max 7F gives {0-40} {5B-7F}.
  uint32_t next = 0;
  for (const CodePointRange& r : ranges_) {
    if (r.first > max) break;
    if (r.first > next) out.push_back({next, r.first - 1});
    next = r.last + 1;
  }
  if (next <= max) out.push_back({next, max});
  ranges_ = std::move(out);
  if (max >= SURROGATE_FIRST) remove_surrogates();
}

void CodePointSet::remove_surrogates() {
  std::vector<CodePointRange> out;
  // One extra slot, since a range spanning the whole surrogate block splits in two.
  out.reserve(ranges_.size() + 1);
  for (const CodePointRange& r : ranges_) {
    if (r.last < SURROGATE_FIRST || r.first > SURROGATE_LAST) {
      out.push_back(r);
      continue;
    }
    if (r.first < SURROGATE_FIRST) out.push_back({r.first, SURROGATE_FIRST - 1});
    if (r.last > SURROGATE_LAST) out.push_back({SURROGATE_LAST + 1, r.last});
  }
  ranges_ = std::move(out);
}

bool CodePointSet::contains(uint32_t cp) const {
  // Finds the first range starting above cp; cp is a member only if the range just before it
  // reaches cp.
  auto it = std::upper_bound(ranges_.begin(), ranges_.end(), cp,
                             [](uint32_t v, const CodePointRange& r) { return v < r.first; });
  return it != ranges_.begin() && std::prev(it)->last >= cp;
}

}  // namespace morvane::regex
