/*
 * Holds the out-of-line parts of the arena hash map: picking an initial capacity from a memory
 * budget, plain lookup, and doubling the slot table.
 */
#include "morvane/stacker/shared_arena_hash_map.h"

#include <algorithm>

#include "morvane/common/check.h"

namespace morvane::stacker {

std::optional<size_t> initial_table_capacity(uint64_t memory_budget) {
  const uint64_t table_budget = memory_budget / 3;
  // Tries 2^19 down to 2^10. For example, a budget of 49,155 gives a table budget of 16,385; 2048
  // slots take 16,384 bytes and are the first to fit.
  for (uint32_t k = 19; k >= 10; --k) {
    const uint64_t capacity = uint64_t{1} << k;
    if (capacity * 8 < table_budget) return static_cast<size_t>(capacity);
  }
  return std::nullopt;
}

SharedArenaHashMap::SharedArenaHashMap(size_t capacity)
    : slots_(capacity, Slot{NULL_ADDR, 0}), mask_(capacity - 1) {
  MORVANE_CHECK(capacity > 0 && (capacity & (capacity - 1)) == 0,
                "assertion failed: capacity.is_power_of_two()");
}

std::optional<Addr> SharedArenaHashMap::get(std::span<const uint8_t> key,
                                            const MemoryArena& arena) const {
  // Keys are cut exactly as in get_or_create, so a long key still finds its stored, cut entry.
  if (key.size() > MAX_KEY_LEN) key = key.first(MAX_KEY_LEN);
  const uint32_t hash = murmurhash2(key.data(), key.size());
  size_t bucket = hash;
  while (true) {
    bucket = (bucket + 1) & mask_;
    const Slot slot = slots_[bucket];
    if (slot.addr == NULL_ADDR) return std::nullopt;
    // A slot with a different hash is skipped without touching the arena. Only an equal hash pays
    // for reading the entry's length and bytes.
    if (slot.hash != hash) continue;
    const uint8_t* entry = arena.ptr(slot.addr);
    uint16_t stored_len;
    std::memcpy(&stored_len, entry, 2);
    if (stored_len == key.size() && fast_short_slice_equal(entry + 2, key.data(), key.size())) {
      // The value follows the 2-byte length and the key bytes.
      return slot.addr + 2 + stored_len;
    }
  }
}

void SharedArenaHashMap::resize() {
  // The floor of 8 lets a table grow from capacity 1. Entries stay where they are in the arena;
  // only slots move.
  const size_t new_capacity = std::max<size_t>(slots_.size() * 2, 8);
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(new_capacity, Slot{NULL_ADDR, 0});
  mask_ = new_capacity - 1;
  for (const Slot& slot : old) {
    if (slot.addr == NULL_ADDR) continue;
    // Old keys are distinct, so each slot goes into the first empty bucket of the same probe order
    // lookups use, with no key comparison or rehash.
    size_t bucket = slot.hash;
    while (true) {
      bucket = (bucket + 1) & mask_;
      if (slots_[bucket].addr == NULL_ADDR) break;
    }
    slots_[bucket] = slot;
  }
}

}  // namespace morvane::stacker
