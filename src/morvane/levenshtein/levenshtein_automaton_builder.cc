/*
 * Both public builds differ only in the prefix flag passed to build. It decodes the text into
 * scalar values, assembles the character automaton from table_, then expands it into byte tables
 * held by the returned LevenshteinDfa.
 */
#include "morvane/levenshtein/levenshtein_automaton_builder.h"

#include <vector>

#include "morvane/levenshtein/byte_dfa_builder.h"
#include "morvane/levenshtein/char_dfa.h"
#include "morvane/common/utf8.h"

namespace morvane::levenshtein {

LevenshteinAutomatonBuilder::LevenshteinAutomatonBuilder(uint8_t distance,
                                                         bool transposition_cost_one)
    : table_(distance, transposition_cost_one) {}

LevenshteinDfa LevenshteinAutomatonBuilder::build_dfa(std::string_view text) const {
  return build(text, false);
}

LevenshteinDfa LevenshteinAutomatonBuilder::build_prefix_dfa(std::string_view text) const {
  return build(text, true);
}

LevenshteinDfa LevenshteinAutomatonBuilder::build(std::string_view text, bool prefix) const {
  const std::vector<char32_t> chars = decode_utf8_lossy(text);
  const CharDfa char_dfa = build_char_dfa(table_, chars, prefix);
  // build_byte_tables only reads char_dfa, so the character automaton is dropped once the tables
  // exist.
  return LevenshteinDfa(build_byte_tables(char_dfa));
}

}  // namespace morvane::levenshtein
