// The indexing-time limit on token length, shared by every analyzer.
//
// The postings writer calls accept_token_length() for each token before
// turning it into a term; a token over the limit is skipped (with a warning)
// and indexing goes on with the next one. Thread-safe.
#pragma once

#include <cstddef>

namespace morvane {

// Longest token text, in bytes, that is indexed (0xFFFA).
inline constexpr std::size_t MAX_TOKEN_LEN = 65530;

// Returns true when a token text of `length` bytes may be indexed. Otherwise
// logs a warning on "morvane::postings::postings_writer" naming the length
// and returns false.
bool accept_token_length(std::size_t length);

}  // namespace morvane
