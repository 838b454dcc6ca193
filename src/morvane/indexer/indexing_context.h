// IndexingContext: the in-memory term index of one segment writer: the
// shared arena hash map from term keys to recorders, the arena holding keys,
// recorders and postings bytes, and the JSON path ids.
//
// Term keys: the term bytes (field id u32 big-endian, type code, value); for
// JSON fields the path is replaced by its unordered id: field id, 'j', path
// id (u32 big-endian), the leaf's type code, the leaf's value bytes.
//
// Owned by one segment writer; single-threaded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "morvane/indexer/path_to_unordered_id.h"
#include "morvane/stacker/memory_arena.h"
#include "morvane/stacker/shared_arena_hash_map.h"

namespace morvane::indexer {

// Tokens of one text value waiting to be subscribed: their complete keys and
// hashes, so that the table slots and entries of a whole batch are fetched
// from memory in parallel rather than one cache miss after another.
struct TokenBatch {
  static constexpr size_t CAPACITY = 32;

  struct Pending {
    uint32_t key_offset;
    uint32_t key_len;
    uint32_t hash;
    uint32_t position;
  };

  void clear() {
    keys.clear();
    tokens.clear();
  }

  std::vector<uint8_t> keys;
  std::vector<Pending> tokens;
};

struct IndexingContext {
  // Requires: table_capacity is a power of two.
  explicit IndexingContext(size_t table_capacity) : term_index(table_capacity) {}

  // Arena pages plus table slots.
  size_t mem_usage() const { return term_index.mem_usage() + arena.mem_usage(); }

  stacker::SharedArenaHashMap term_index;
  stacker::MemoryArena arena;
  PathToUnorderedId path_to_unordered_id;
  // Scratch space of the text indexing loop.
  TokenBatch token_batch;
};

}  // namespace morvane::indexer
