// IndexingPosition: the running token count and next free position of one
// field (or one JSON path) within the document being indexed. Plain value.
#pragma once

#include <cstdint>

namespace morvane::indexer {

struct IndexingPosition {
  // Tokens subscribed so far.
  uint32_t num_tokens = 0;
  // Where the next value's positions start: past the last token of the
  // previous value, plus a gap of one.
  uint32_t end_position = 0;
};

}  // namespace morvane::indexer
