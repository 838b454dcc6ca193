// LevenshteinDfa: a deterministic automaton over UTF-8 bytes accepting the
// strings within an edit distance of a text (or, in prefix mode, the strings
// that start with one), with distances counted in Unicode scalar values. It
// satisfies fst::Automaton, so term dictionary streams can be driven by it.
//
// Bytes that are not well-formed UTF-8 (stray continuation bytes, overlong
// forms, surrogates, values above U+10FFFF, truncated sequences) never reach
// a matching state. The dead state, and only it, cannot reach a match:
// may_match is false exactly there, so streams prune whole subtrees.
//
// A state is (row << 3) | phase. Phase 0 stands at a row of the transition
// table: a character boundary, or a point inside a character that the text
// has edges for. Phases 1 to 7 are inside some other character, on the way
// to row: they only check the remaining continuation bytes, so the table
// needs no rows for them. The dead state is 0.
//
// Built by LevenshteinAutomatonBuilder. Cheap to copy (the table is shared
// and immutable), so any number of streams and threads may use one.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "morvane/fst/automaton.h"
#include "morvane/levenshtein/parametric_table.h"

namespace morvane::levenshtein {

class LevenshteinDfa {
 public:
  using State = uint32_t;
  static constexpr State DEAD = 0;
  static constexpr uint32_t PHASE_BITS = 3;
  static constexpr State PHASE_MASK = (1u << PHASE_BITS) - 1;

  // Phases inside a character: the next byte must lie in [lo, hi], then the
  // state moves on to `next` (phase 0: the character is complete).
  enum Phase : uint8_t {
    AT_ROW = 0,
    CONT1,     // one more continuation byte 80-BF
    CONT2,     // two more
    CONT3,     // three more
    AFTER_E0,  // A0-BF, then CONT1 (no overlong 3-byte forms)
    AFTER_ED,  // 80-9F, then CONT1 (no surrogates)
    AFTER_F0,  // 90-BF, then CONT2 (no overlong 4-byte forms)
    AFTER_F4,  // 80-8F, then CONT2 (nothing above U+10FFFF)
  };

  // The transition table: rows by byte class (bytes that the automaton never
  // tells apart share a class). Entries are states.
  struct Tables {
    std::array<uint8_t, 256> byte_class{};
    uint32_t num_classes = 0;
    State start = DEAD;
    // transitions[row * num_classes + class]
    std::vector<State> transitions;
    // Per row: the edit distance when standing there matches, else NO_MATCH.
    std::vector<uint8_t> distances;
  };

  explicit LevenshteinDfa(std::shared_ptr<const Tables> tables) : tables_(std::move(tables)) {}

  State start() const { return tables_->start; }
  bool is_match(State state) const {
    return (state & PHASE_MASK) == AT_ROW && tables_->distances[state >> PHASE_BITS] != NO_MATCH;
  }
  bool may_match(State state) const { return state != DEAD; }
  State accept(State state, uint8_t byte) const {
    const uint32_t phase = state & PHASE_MASK;
    if (phase == AT_ROW) [[likely]] {
      const Tables& t = *tables_;
      return t.transitions[(state >> PHASE_BITS) * t.num_classes + t.byte_class[byte]];
    }
    const PhaseStep& step = PHASE_STEPS[phase];
    return byte >= step.lo && byte <= step.hi ? (state & ~PHASE_MASK) | step.next : DEAD;
  }

  // The edit distance of the bytes read so far when `state` matches, else
  // nothing. In prefix mode: the distance of the shortest accepted prefix.
  std::optional<uint8_t> distance(State state) const {
    if (!is_match(state)) return std::nullopt;
    return tables_->distances[state >> PHASE_BITS];
  }

  // The state after reading all of `bytes` from the start.
  State eval(std::span<const uint8_t> bytes) const {
    State state = start();
    for (uint8_t b : bytes) state = accept(state, b);
    return state;
  }
  State eval(std::string_view bytes) const {
    return eval(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()),
                                         bytes.size()));
  }

  // Size of the transition table.
  uint32_t num_rows() const { return static_cast<uint32_t>(tables_->distances.size()); }
  uint32_t num_byte_classes() const { return tables_->num_classes; }

 private:
  struct PhaseStep {
    uint8_t lo;
    uint8_t hi;
    uint8_t next;
  };
  static constexpr std::array<PhaseStep, 8> PHASE_STEPS = {{
      {0, 0, AT_ROW},
      {0x80, 0xBF, AT_ROW},
      {0x80, 0xBF, CONT1},
      {0x80, 0xBF, CONT2},
      {0xA0, 0xBF, CONT1},
      {0x80, 0x9F, CONT1},
      {0x90, 0xBF, CONT2},
      {0x80, 0x8F, CONT2},
  }};

  std::shared_ptr<const Tables> tables_;
};

static_assert(fst::Automaton<LevenshteinDfa>);

}  // namespace morvane::levenshtein
