// LevenshteinAutomatonBuilder: makes the Levenshtein automata of texts for
// one maximum distance (0, 1 or 2) and one transposition rule.
//
// Creating a builder enumerates its text-independent ParametricTable (the
// expensive part, done once per process through levenshtein_builder());
// each automaton is then assembled from table lookups in time and memory
// linear in the text's length: at distance 2 about 16 table rows per text
// character, each row 4 bytes per byte class (a dozen classes plus about two
// per distinct byte of the text), so roughly 2 KB per character of ASCII
// text. Callers bound the text length. Distances count Unicode scalar values.
// With `transposition_cost_one`, swapping two adjacent characters is one
// edit (restricted form: a swapped pair is not edited again); otherwise it
// is two. Immutable; any thread may build automata from one builder.
#pragma once

#include <cstdint>
#include <string_view>

#include "morvane/levenshtein/levenshtein_dfa.h"
#include "morvane/levenshtein/parametric_table.h"

namespace morvane::levenshtein {

class LevenshteinAutomatonBuilder {
 public:
  // Requires: distance <= MAX_DISTANCE (a larger distance is a programming
  // error: callers refuse it with their own message first).
  LevenshteinAutomatonBuilder(uint8_t distance, bool transposition_cost_one);

  uint8_t distance() const { return table_.max_distance(); }
  bool transposition_cost_one() const { return table_.transposition_cost_one(); }

  // Accepts exactly the UTF-8 strings within distance() of `text`. Invalid
  // UTF-8 in `text` is read as U+FFFD per bad sequence.
  LevenshteinDfa build_dfa(std::string_view text) const;

  // Accepts exactly the UTF-8 strings that start with a string within
  // distance() of `text` (the rest must be well-formed UTF-8 too).
  LevenshteinDfa build_prefix_dfa(std::string_view text) const;

  const ParametricTable& table() const { return table_; }

 private:
  LevenshteinDfa build(std::string_view text, bool prefix) const;

  ParametricTable table_;
};

}  // namespace morvane::levenshtein
