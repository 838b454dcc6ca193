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

#include "morvane/indexer/path_to_unordered_id.h"
#include "morvane/stacker/memory_arena.h"
#include "morvane/stacker/shared_arena_hash_map.h"

namespace morvane::indexer {

struct IndexingContext {
  // Requires: table_capacity is a power of two.
  explicit IndexingContext(size_t table_capacity) : term_index(table_capacity) {}

  // Arena pages plus table slots.
  size_t mem_usage() const { return term_index.mem_usage() + arena.mem_usage(); }

  stacker::SharedArenaHashMap term_index;
  stacker::MemoryArena arena;
  PathToUnorderedId path_to_unordered_id;
};

}  // namespace morvane::indexer
