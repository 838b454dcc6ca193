// ExpUnrolledLinkedList: an append-only byte stream kept in a memory arena as
// a chain of blocks of growing size; the postings of one term while a segment
// is being written.
//
// Head record (12 bytes, part of the owner's value in the arena):
//   head Addr (u32)   first block, NULL_ADDR while empty
//   tail Addr (u32)   where the next byte goes
//   remaining (u16)   bytes left in the current block
//   num_blocks (u16)  block counter, 2 for a new list
// Block n (n = 3, 4, ...) holds 2^min(n, 15) data bytes (8, 16, ..., 16,384,
// then 32,768 each) followed by a 4-byte link: the next block's Addr,
// written when that block is allocated. The last block's link slot is not
// written.
//
// A plain value: the owner loads it, appends through it and stores it back.
// Single-threaded, like its arena.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "morvane/common/check.h"
#include "morvane/stacker/memory_arena.h"

namespace morvane::stacker {

struct ExpUnrolledLinkedList {
  static constexpr uint16_t FIRST_BLOCK_NUM = 2;
  static constexpr uint32_t MAX_BLOCK_NUM_BITS = 15;

  Addr head = NULL_ADDR;
  Addr tail = NULL_ADDR;
  uint16_t remaining_cap = 0;
  uint16_t num_blocks = FIRST_BLOCK_NUM;

  // Data bytes of block `n`.
  static constexpr uint32_t block_len(uint32_t n) {
    return uint32_t{1} << std::min<uint32_t>(n, MAX_BLOCK_NUM_BITS);
  }

  // Appends `bytes`.
  void write(MemoryArena& arena, std::span<const uint8_t> bytes) {
    while (!bytes.empty()) {
      if (remaining_cap == 0) add_block(arena);
      const size_t n = std::min<size_t>(bytes.size(), remaining_cap);
      std::memcpy(arena.ptr(tail), bytes.data(), n);
      tail += static_cast<uint32_t>(n);
      remaining_cap = static_cast<uint16_t>(remaining_cap - n);
      bytes = bytes.subspan(n);
    }
  }

  // Appends `value` as a VInt (7-bit groups, least significant first, the
  // last byte marked by bit 7).
  void write_vint_u32(MemoryArena& arena, uint32_t value) {
    if (remaining_cap >= 5) [[likely]] {
      uint8_t* out = arena.ptr(tail);
      uint32_t n = 0;
      while (value >= 0x80) {
        out[n++] = static_cast<uint8_t>(value & 0x7F);
        value >>= 7;
      }
      out[n++] = static_cast<uint8_t>(value | 0x80);
      tail += n;
      remaining_cap = static_cast<uint16_t>(remaining_cap - n);
      return;
    }
    uint8_t buf[5];
    uint32_t n = 0;
    while (value >= 0x80) {
      buf[n++] = static_cast<uint8_t>(value & 0x7F);
      value >>= 7;
    }
    buf[n++] = static_cast<uint8_t>(value | 0x80);
    write(arena, std::span<const uint8_t>(buf, n));
  }

  // Appends every byte written so far to `out`, in order.
  void read_to_end(const MemoryArena& arena, std::vector<uint8_t>& out) const;

 private:
  void add_block(MemoryArena& arena) {
    MORVANE_CHECK(num_blocks < 0xFFFF, "assertion failed: num_blocks < u16::MAX");
    ++num_blocks;
    const uint32_t len = block_len(num_blocks);
    const Addr block = arena.allocate_space(len + sizeof(Addr));
    if (head == NULL_ADDR) {
      head = block;
    } else {
      // The tail of a full block is its link slot.
      arena.write<Addr>(tail, block);
    }
    tail = block;
    remaining_cap = static_cast<uint16_t>(len);
  }
};
static_assert(sizeof(ExpUnrolledLinkedList) == 12);

inline void ExpUnrolledLinkedList::read_to_end(const MemoryArena& arena,
                                               std::vector<uint8_t>& out) const {
  if (head == NULL_ADDR) return;
  Addr addr = head;
  for (uint32_t n = FIRST_BLOCK_NUM + 1; n < num_blocks; ++n) {
    const uint32_t len = block_len(n);
    const uint8_t* data = arena.ptr(addr);
    out.insert(out.end(), data, data + len);
    addr = arena.read<Addr>(addr + len);
  }
  const uint32_t last_len = block_len(num_blocks) - remaining_cap;
  const uint8_t* data = arena.ptr(addr);
  out.insert(out.end(), data, data + last_len);
}

}  // namespace morvane::stacker
