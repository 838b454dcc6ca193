// MemoryArena: the allocator behind a segment writer's term index. Memory
// comes in 1 MiB pages and is handed out by bumping a pointer; nothing is
// freed before the arena itself is dropped. Pages are mapped from the
// system directly and unmapped with the arena, so a finished segment's
// memory goes back to the system at once rather than staying with the
// allocator (whose threshold for mapping large blocks rises with each one
// freed).
//
// An address (Addr) is 32 bits: the page id in the high 12 bits, the byte
// offset within the page in the low 20 bits; NULL_ADDR (all ones) is the
// empty address. At most 4096 pages (4 GiB). A request that does not fit in
// the rest of the current page starts a new page (the rest is wasted); a
// request larger than a page is a programming error.
//
// Pages never move, so a pointer obtained from ptr() stays valid for the
// arena's life. Owned by one segment writer; not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

namespace morvane::stacker {

using Addr = uint32_t;

inline constexpr Addr NULL_ADDR = 0xFFFF'FFFFu;

class MemoryArena {
 public:
  static constexpr uint32_t NUM_BITS_PAGE_ADDR = 20;
  static constexpr size_t PAGE_SIZE = size_t{1} << NUM_BITS_PAGE_ADDR;
  static constexpr uint32_t PAGE_OFFSET_MASK = PAGE_SIZE - 1;
  static constexpr size_t MAX_NUM_PAGES = 4096;

  // An arena holding its first (empty) page.
  MemoryArena();

  MemoryArena(MemoryArena&&) = default;
  MemoryArena& operator=(MemoryArena&&) = default;

  // Reserves `len` bytes and returns their address; the bytes are not
  // initialised. Requires: len <= PAGE_SIZE ("assertion failed: len <=
  // PAGE_SIZE"); the 4097th page stops with "assertion failed: page_id <
  // 4096".
  Addr allocate_space(size_t len) {
    if (len > remaining_) [[unlikely]]
      add_page(len);
    const Addr addr = current_page_addr_ + static_cast<uint32_t>(PAGE_SIZE - remaining_);
    remaining_ -= len;
    return addr;
  }

  // The byte at `addr`. Requires: addr was returned by allocate_space (or is
  // inside such a block).
  uint8_t* ptr(Addr addr) { return pages_[addr >> NUM_BITS_PAGE_ADDR] + (addr & PAGE_OFFSET_MASK); }
  const uint8_t* ptr(Addr addr) const {
    return pages_[addr >> NUM_BITS_PAGE_ADDR] + (addr & PAGE_OFFSET_MASK);
  }

  // Unaligned typed access to trivially copyable values.
  template <class T>
  T read(Addr addr) const {
    static_assert(std::is_trivially_copyable_v<T>);
    T value;
    std::memcpy(&value, ptr(addr), sizeof(T));
    return value;
  }
  template <class T>
  void write(Addr addr, const T& value) {
    static_assert(std::is_trivially_copyable_v<T>);
    std::memcpy(ptr(addr), &value, sizeof(T));
  }

  size_t num_pages() const { return pages_.size(); }
  // Bytes reserved from the system: pages × 1 MiB.
  size_t mem_usage() const { return pages_.size() * PAGE_SIZE; }

 private:
  void add_page(size_t len);

  struct UnmapPage {
    void operator()(uint8_t* page) const;
  };
  std::vector<std::unique_ptr<uint8_t[], UnmapPage>> owned_pages_;
  // The same pages as raw pointers, for the address translation.
  std::vector<uint8_t*> pages_;
  Addr current_page_addr_ = 0;
  size_t remaining_ = 0;
};

}  // namespace morvane::stacker
