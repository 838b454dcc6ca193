// PrefixAutomaton: a byte automaton (fst/automaton.h) accepting the keys that
// start with a given prefix. Once a byte differs from the prefix the state is
// dead (may_match false), so streams prune the subtrees off the prefix path.
// For tests and benchmarks of automaton streams. Immutable; copyable.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace morvane::test_util {

class PrefixAutomaton {
 public:
  // Bytes of the prefix matched so far; -1 once a byte differed.
  using State = int;

  explicit PrefixAutomaton(std::string_view prefix) : prefix_(prefix) {}
  explicit PrefixAutomaton(std::span<const uint8_t> prefix)
      : prefix_(prefix.begin(), prefix.end()) {}

  State start() const { return 0; }
  bool is_match(State s) const { return s == length(); }
  bool may_match(State s) const { return s >= 0; }
  State accept(State s, uint8_t b) const {
    if (s < 0 || s == length()) return s;
    return static_cast<uint8_t>(prefix_[static_cast<size_t>(s)]) == b ? s + 1 : -1;
  }

 private:
  int length() const { return static_cast<int>(prefix_.size()); }

  std::string prefix_;
};

}  // namespace morvane::test_util
