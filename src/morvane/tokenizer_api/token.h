// Token: one piece of analyzed text with its place in the source.
//
// A token stream owns (or borrows from its tokenizer) a single Token and
// rewrites it for every step, so the text buffer's capacity is reused and a
// stream allocates nothing per token once the buffer has grown. Plain value
// type: copyable, not synchronized.
#pragma once

#include <cstddef>
#include <limits>
#include <string>

namespace morvane {

struct Token {
  // Byte offset in the source text where the token starts.
  std::size_t offset_from = 0;
  // Byte offset one past the token's end in the source text.
  std::size_t offset_to = 0;
  // Ordinal of the token in its stream. Starts at the largest value so that
  // the first (wrapping) increment gives 0.
  std::size_t position = std::numeric_limits<std::size_t>::max();
  // The token's text after filtering; may differ from the source slice.
  std::string text;
  // Number of positions the token spans.
  std::size_t position_length = 1;

  // Puts the token back in its initial state, keeping the text capacity.
  void reset() {
    offset_from = 0;
    offset_to = 0;
    position = std::numeric_limits<std::size_t>::max();
    text.clear();
    position_length = 1;
  }

  bool operator==(const Token&) const = default;
};

}  // namespace morvane
