// SharedArenaHashMap: the term index of a segment writer, one open-addressing
// table for the terms of all fields, whose keys and values live in a
// MemoryArena.
//
// Slot (8 bytes): the entry's Addr (NULL_ADDR when the slot is empty) and
// the key's 32-bit MurmurHash2. The capacity is a power of two. Entry in the
// arena: key length (u16), key bytes, then the value (a fixed-size record
// owned by the caller). Keys are hashed and stored over at most 65,535
// bytes; longer keys are cut.
//
// Lookup starts at slot (hash + 1) & mask and probes linearly until an empty
// slot; a slot matches when its hash and its key bytes are equal. Before every
// insertion or update the table doubles (to at least 8 slots) once half of
// its slots are occupied, reinserting every entry with its stored hash.
//
// Owned by one segment writer next to its arena; not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "morvane/stacker/memory_arena.h"
#include "morvane/stacker/murmurhash2.h"

namespace morvane::stacker {

inline constexpr size_t MAX_KEY_LEN = 0xFFFF;

// Equality of two byte strings of the same length `len`, with fixed-width
// loads for keys of up to 16 bytes (most terms) before the general memcmp.
inline bool fast_short_slice_equal(const uint8_t* a, const uint8_t* b, size_t len) {
  if (len < 4) {
    if (len == 0) return true;
    // 1 to 3 bytes: first, middle and last byte cover them all.
    return a[0] == b[0] && a[len / 2] == b[len / 2] && a[len - 1] == b[len - 1];
  }
  if (len <= 8) {
    uint32_t a0, b0, a1, b1;
    std::memcpy(&a0, a, 4);
    std::memcpy(&b0, b, 4);
    std::memcpy(&a1, a + len - 4, 4);
    std::memcpy(&b1, b + len - 4, 4);
    return ((a0 ^ b0) | (a1 ^ b1)) == 0;
  }
  if (len <= 16) {
    uint64_t a0, b0, a1, b1;
    std::memcpy(&a0, a, 8);
    std::memcpy(&b0, b, 8);
    std::memcpy(&a1, a + len - 8, 8);
    std::memcpy(&b1, b + len - 8, 8);
    return ((a0 ^ b0) | (a1 ^ b1)) == 0;
  }
  return std::memcmp(a, b, len) == 0;
}

// The largest power-of-two table capacity 2^k, 10 <= k <= 19, whose slots
// take less than a third of `memory_budget` (8 · 2^k < budget / 3); nullopt
// when even 2^10 slots do not fit.
std::optional<size_t> initial_table_capacity(uint64_t memory_budget);

class SharedArenaHashMap {
 public:
  // Requires: capacity is a power of two.
  explicit SharedArenaHashMap(size_t capacity);

  size_t capacity() const { return slots_.size(); }
  // Occupied slots.
  size_t len() const { return occupied_; }
  bool is_empty() const { return occupied_ == 0; }
  // Bytes held by the slots (the entries are counted by the arena).
  size_t mem_usage() const { return slots_.size() * sizeof(Slot); }

  // The value address of `key` and false when it is present; otherwise
  // reserves an entry with `value_len` uninitialised value bytes and returns
  // their address and true. May resize the table first.
  std::pair<Addr, bool> get_or_create(std::span<const uint8_t> key, size_t value_len,
                                      MemoryArena& arena) {
    if (key.size() > MAX_KEY_LEN) key = key.first(MAX_KEY_LEN);
    return get_or_create_hashed(key, murmurhash2(key.data(), key.size()), value_len, arena);
  }

  // get_or_create for a key already cut to MAX_KEY_LEN whose murmurhash2 is
  // `hash`.
  std::pair<Addr, bool> get_or_create_hashed(std::span<const uint8_t> key, uint32_t hash,
                                             size_t value_len, MemoryArena& arena) {
    if (occupied_ * 2 >= slots_.size()) [[unlikely]]
      resize();
    size_t bucket = hash;
    while (true) {
      bucket = (bucket + 1) & mask_;
      const Slot slot = slots_[bucket];
      if (slot.addr == NULL_ADDR) break;
      if (slot.hash == hash) {
        const uint8_t* entry = arena.ptr(slot.addr);
        uint16_t stored_len;
        std::memcpy(&stored_len, entry, 2);
        if (stored_len == key.size() && fast_short_slice_equal(entry + 2, key.data(), key.size())) {
          return {slot.addr + 2 + stored_len, false};
        }
      }
    }
    const Addr entry = arena.allocate_space(2 + key.size() + value_len);
    uint8_t* out = arena.ptr(entry);
    const uint16_t key_len = static_cast<uint16_t>(key.size());
    std::memcpy(out, &key_len, 2);
    if (!key.empty()) std::memcpy(out + 2, key.data(), key.size());
    slots_[bucket] = Slot{entry, hash};
    ++occupied_;
    return {entry + 2 + key_len, true};
  }

  // Hints for a batch of lookups: bring the first slot probed for `hash`
  // into the cache; then, once it is there, the entry it points to (the key
  // and its `value_len`-byte value) when the stored hash matches. Neither
  // changes anything.
  void prefetch_slot(uint32_t hash) const {
    __builtin_prefetch(&slots_[(size_t{hash} + 1) & mask_]);
  }
  void prefetch_entry(uint32_t hash, size_t entry_len, const MemoryArena& arena) const {
    const Slot slot = slots_[(size_t{hash} + 1) & mask_];
    if (slot.addr == NULL_ADDR || slot.hash != hash) return;
    const uint8_t* entry = arena.ptr(slot.addr);
    __builtin_prefetch(entry);
    __builtin_prefetch(entry + entry_len - 1);
  }
  // The value address of `key` (cut to MAX_KEY_LEN, hash `hash`) when it
  // sits in the first slot probed; nullopt otherwise, even when the key is
  // present further on. For prefetching what a value points to.
  std::optional<Addr> peek_value_addr(std::span<const uint8_t> key, uint32_t hash,
                                      const MemoryArena& arena) const {
    const Slot slot = slots_[(size_t{hash} + 1) & mask_];
    if (slot.addr == NULL_ADDR || slot.hash != hash) return std::nullopt;
    const uint8_t* entry = arena.ptr(slot.addr);
    uint16_t stored_len;
    std::memcpy(&stored_len, entry, 2);
    if (stored_len != key.size() || !fast_short_slice_equal(entry + 2, key.data(), key.size())) {
      return std::nullopt;
    }
    return slot.addr + 2 + stored_len;
  }

  // The value address of `key`, or nullopt.
  std::optional<Addr> get(std::span<const uint8_t> key, const MemoryArena& arena) const;

  // Calls f(std::span<const uint8_t> key, Addr value_addr) for every entry,
  // in slot order.
  template <class F>
  void for_each(const MemoryArena& arena, F&& f) const {
    for (const Slot& slot : slots_) {
      if (slot.addr == NULL_ADDR) continue;
      const uint8_t* entry = arena.ptr(slot.addr);
      uint16_t key_len;
      std::memcpy(&key_len, entry, 2);
      f(std::span<const uint8_t>(entry + 2, key_len), slot.addr + 2 + key_len);
    }
  }

 private:
  struct Slot {
    Addr addr;
    uint32_t hash;
  };
  static_assert(sizeof(Slot) == 8);

  void resize();

  std::vector<Slot> slots_;
  size_t mask_;
  size_t occupied_ = 0;
};

}  // namespace morvane::stacker
