// Turns a CharDfa (over Unicode scalar values) into the tables of a
// LevenshteinDfa over UTF-8 bytes. Internal to the library.
#pragma once

#include <memory>

#include "morvane/levenshtein/char_dfa.h"
#include "morvane/levenshtein/levenshtein_dfa.h"

namespace morvane::levenshtein {

// Each character state becomes the table row with the same number (0 stays
// dead). Multi-byte characters with their own edges get a small trie of
// extra rows; every other well-formed character leads through the phases of
// LevenshteinDfa to the default target; malformed bytes lead to the dead
// state.
std::shared_ptr<const LevenshteinDfa::Tables> build_byte_tables(const CharDfa& dfa);

}  // namespace morvane::levenshtein
