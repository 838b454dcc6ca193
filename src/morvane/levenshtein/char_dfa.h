// CharDfa: the deterministic Levenshtein automaton of one text over Unicode
// scalar values, assembled from a ParametricTable. Internal step between the
// table and the byte automaton.
//
// Each state lists its transitions on the text's characters that differ from
// its default transition; every other character takes the default. State 0
// is dead (it only leads to itself); every other state can still reach a
// match.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "morvane/levenshtein/parametric_table.h"

namespace morvane::levenshtein {

struct CharDfa {
  static constexpr uint32_t DEAD = 0;

  struct Edge {
    char32_t c;
    uint32_t target;
  };

  struct State {
    // Edit distance when the characters read so far are accepted, else
    // NO_MATCH.
    uint8_t distance;
    uint32_t default_target;
    // Range of `edges`.
    uint32_t first_edge;
    uint32_t num_edges;
  };

  std::vector<State> states;
  std::vector<Edge> edges;
  uint32_t start = DEAD;

  std::span<const Edge> edges_of(uint32_t state) const {
    return {edges.data() + states[state].first_edge, states[state].num_edges};
  }
};

// The automaton accepting the strings within table.max_distance() of `text`,
// or with `prefix`, the strings that start with such a string (every
// accepting state then absorbs all further characters).
CharDfa build_char_dfa(const ParametricTable& table, std::span<const char32_t> text, bool prefix);

}  // namespace morvane::levenshtein
