// Dfa: the deterministic automaton of a byte Program.
//
// A state is the ordered set of Range and Match instructions reachable
// through Jumps and Splits (a Split's first target first) from a set of
// instructions; states are deduplicated by that set. State 0 is the closure
// of instruction 0; the state with no instruction is the dead state, which
// only leads to itself. A state matches when it holds a Match.
//
// Bytes that no Range tells apart share one equivalence class, so the
// transition table has one column per class rather than per byte; states,
// transitions and matches are those of the full 256-byte construction.
// Immutable after build; readable from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <vector>

#include "morvane/common/result.h"
#include "morvane/regex/program.h"
#include "morvane/regex/regex_error.h"

namespace morvane::regex {

class DfaBuilder;

class Dfa {
 public:
  static constexpr uint32_t NO_STATE = std::numeric_limits<uint32_t>::max();
  // Bound on the instructions held by all states together, so that memory
  // stays bounded even for programs whose states are all large.
  static constexpr size_t MAX_TOTAL_STATE_SIZE = size_t{1} << 23;

  // Determinizes `program` (requires a program from compile()). Failures:
  // TooManyStates when more than STATE_LIMIT states (the dead one included)
  // would be created, or the states together exceed MAX_TOTAL_STATE_SIZE.
  static Result<Dfa, RegexError> build(const Program& program);

  uint32_t num_states() const { return static_cast<uint32_t>(is_match_.size()); }
  uint32_t num_byte_classes() const { return num_classes_; }
  // The dead state, or NO_STATE when no transition leads to it.
  uint32_t dead_state() const { return dead_; }
  bool is_match(uint32_t state) const { return is_match_[state] != 0; }
  uint32_t next(uint32_t state, uint8_t byte) const {
    return table_[static_cast<size_t>(state) * num_classes_ + byte_class_[byte]];
  }

 private:
  friend class DfaBuilder;
  Dfa() = default;

  std::array<uint8_t, 256> byte_class_{};
  uint32_t num_classes_ = 0;
  // table_[state * num_classes_ + class] = next state.
  std::vector<uint32_t> table_;
  std::vector<uint8_t> is_match_;
  uint32_t dead_ = NO_STATE;
};

}  // namespace morvane::regex
