// ParametricTable: the text-independent part of a Levenshtein automaton for
// one maximum distance and one transposition rule.
//
// The non-deterministic automaton that accepts the strings within distance D
// of a text w has positions (i, e): i characters of w aligned, e edits spent.
// With adjacent transpositions (restricted form: a swapped pair is not edited
// again) a position may also wait for the second half of a swap. A
// deterministic state is a set of positions; after normalising the offsets to
// the smallest one (the base) and dropping positions whose language another
// position already covers, only finitely many such sets exist, whatever the
// text. Their transitions depend on the text only through which of the next
// few text characters equal the character read (a bit vector) and how many
// text characters remain. This table enumerates all those sets once, so that
// the automaton of a text is assembled by table lookups.
//
// Immutable after construction; safe to share between threads.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace morvane::levenshtein {

inline constexpr uint8_t MAX_DISTANCE = 2;
// Distance reported for a state that does not match.
inline constexpr uint8_t NO_MATCH = 0xFF;

// A position relative to its state's base offset.
struct Position {
  // Text characters aligned so far, minus the base.
  uint8_t offset;
  // Edits spent.
  uint8_t errors;
  // The last character read equals w[offset + 1] and started a swap: the next
  // one must equal w[offset], which completes it at offset + 2. The swap's
  // edit is already counted in `errors`.
  bool swap_pending;

  auto operator<=>(const Position&) const = default;
};

class ParametricTable {
 public:
  using StateId = uint32_t;
  // The empty set of positions: nothing more can match.
  static constexpr StateId DEAD = 0;

  struct Transition {
    StateId next;
    // How far the base moves forward in the text.
    uint32_t shift;
  };

  // Enumerates every state reachable for `max_distance` edits, where a swap
  // of adjacent characters costs one edit when `transposition_cost_one` and
  // two (a deletion and an insertion) otherwise. Requires: max_distance <=
  // MAX_DISTANCE.
  ParametricTable(uint8_t max_distance, bool transposition_cost_one);

  uint8_t max_distance() const { return max_distance_; }
  bool transposition_cost_one() const { return transposition_cost_one_; }
  uint32_t num_states() const { return static_cast<uint32_t>(states_.size()); }
  // The state {(0, 0)}: nothing read yet.
  StateId initial() const { return initial_; }

  // Number of text characters, counted from the base, that the state's
  // transitions and verdict depend on.
  uint32_t window(StateId state) const { return states_[state].window; }

  // The state after reading a character c, where `available` = min(text
  // characters left from the base, window(state)) and bit k of `matches` is
  // set when w[base + k] == c. Requires: available <= window(state), matches <
  // 2^available.
  Transition transition(StateId state, uint32_t available, uint32_t matches) const {
    const uint32_t packed =
        transitions_[states_[state].first_transition + (1u << available) - 1 + matches];
    return {packed >> SHIFT_BITS, packed & ((1u << SHIFT_BITS) - 1)};
  }

  // The smallest edit distance of the characters read so far to the whole
  // text when `remaining` text characters follow the base, or NO_MATCH when it
  // exceeds the maximum distance.
  uint8_t match_distance(StateId state, uint32_t remaining) const;

  std::span<const Position> positions(StateId state) const {
    const StateInfo& info = states_[state];
    return {positions_.data() + info.first_position, info.num_positions};
  }

 private:
  static constexpr uint32_t SHIFT_BITS = 4;

  struct StateInfo {
    uint32_t first_position;
    uint32_t num_positions;
    uint32_t window;
    uint32_t first_transition;
  };

  // The positions after reading a character (see transition()), reduced but
  // not yet normalised.
  std::vector<Position> step(std::span<const Position> state, uint32_t available,
                             uint32_t matches) const;
  // Whether every string accepted from `b` is accepted from `a`.
  bool subsumes(const Position& a, const Position& b) const;
  void reduce(std::vector<Position>& positions) const;
  uint32_t window_of(std::span<const Position> positions) const;

  uint8_t max_distance_;
  bool transposition_cost_one_;
  StateId initial_ = DEAD;
  std::vector<StateInfo> states_;
  std::vector<Position> positions_;
  // Per state, for available = 0..window, 2^available entries:
  // (next << SHIFT_BITS) | shift.
  std::vector<uint32_t> transitions_;
};

}  // namespace morvane::levenshtein
