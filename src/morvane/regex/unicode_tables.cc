#include "morvane/regex/unicode_tables.h"

#include <unicode/uchar.h>
#include <unicode/uniset.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace morvane::regex {
namespace {

CodePointSet from_icu(const icu::UnicodeSet& set) {
  std::vector<CodePointRange> ranges;
  ranges.reserve(set.getRangeCount());
  for (int32_t i = 0; i < set.getRangeCount(); ++i) {
    ranges.push_back({static_cast<uint32_t>(set.getRangeStart(i)),
                      static_cast<uint32_t>(set.getRangeEnd(i))});
  }
  CodePointSet out(std::move(ranges));
  out.remove_surrogates();
  return out;
}

// Builds a set from an ICU set pattern; only called with trusted or checked
// text.
std::optional<CodePointSet> from_icu_pattern(const std::string& pattern) {
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeSet set(icu::UnicodeString::fromUTF8(pattern), status);
  if (U_FAILURE(status)) return std::nullopt;
  return from_icu(set);
}

// Property names are passed to ICU inside \p{...}; anything but these
// characters could change the meaning of that pattern, so it is refused.
bool is_plain_property_name(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '_' || c == '-' || c == ' ' || c == '=' || c == '.';
  });
}

// Code points grouped by simple case folding: members maps each code point
// whose group has more than one member to its group.
struct CaseOrbits {
  std::vector<std::pair<uint32_t, uint32_t>> members;  // (code point, orbit), by code point
  std::vector<std::vector<uint32_t>> orbits;
};

const CaseOrbits& case_orbits() {
  static const CaseOrbits table = [] {
    std::unordered_map<uint32_t, std::vector<uint32_t>> by_fold;
    for (uint32_t cp = 0; cp <= MAX_SCALAR; ++cp) {
      if (cp == SURROGATE_FIRST) cp = SURROGATE_LAST + 1;
      const auto folded = static_cast<uint32_t>(u_foldCase(static_cast<UChar32>(cp),
                                                           U_FOLD_CASE_DEFAULT));
      if (folded != cp) by_fold[folded].push_back(cp);
    }
    CaseOrbits out;
    for (auto& [folded, others] : by_fold) {
      std::vector<uint32_t> orbit = std::move(others);
      orbit.push_back(folded);
      std::sort(orbit.begin(), orbit.end());
      const auto id = static_cast<uint32_t>(out.orbits.size());
      for (uint32_t cp : orbit) out.members.emplace_back(cp, id);
      out.orbits.push_back(std::move(orbit));
    }
    std::sort(out.members.begin(), out.members.end());
    return out;
  }();
  return table;
}

}  // namespace

std::optional<CodePointSet> unicode_property(std::string_view name) {
  if (!is_plain_property_name(name)) return std::nullopt;
  // ICU builds a property set from scratch each time; patterns tend to name
  // the same few properties, so recent answers are kept (unknown names too).
  static std::mutex mu;
  static std::unordered_map<std::string, std::optional<CodePointSet>> cache;  // Guarded by mu.
  const std::string key(name);
  {
    std::lock_guard lock(mu);
    auto it = cache.find(key);
    if (it != cache.end()) return it->second;
  }
  std::optional<CodePointSet> set = from_icu_pattern("\\p{" + key + "}");
  std::lock_guard lock(mu);
  if (cache.size() >= 64) cache.clear();
  cache.emplace(key, set);
  return set;
}

const CodePointSet& perl_digit() {
  static const CodePointSet set = *from_icu_pattern("\\p{Nd}");
  return set;
}

const CodePointSet& perl_space() {
  static const CodePointSet set = *from_icu_pattern("\\p{White_Space}");
  return set;
}

const CodePointSet& perl_word() {
  static const CodePointSet set =
      *from_icu_pattern("[\\p{Alphabetic}\\p{M}\\p{Nd}\\p{Pc}\\p{Join_Control}]");
  return set;
}

void add_simple_case_folds(CodePointSet& set) {
  const CaseOrbits& table = case_orbits();
  std::vector<CodePointRange> extra;
  for (const CodePointRange& r : set.ranges()) {
    auto it = std::lower_bound(table.members.begin(), table.members.end(),
                               std::pair<uint32_t, uint32_t>(r.first, 0));
    for (; it != table.members.end() && it->first <= r.last; ++it) {
      for (uint32_t cp : table.orbits[it->second]) extra.push_back({cp, cp});
    }
  }
  for (const CodePointRange& r : extra) set.push(r.first, r.last);
  set.canonicalize();
}

}  // namespace morvane::regex
