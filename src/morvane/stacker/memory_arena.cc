#include "morvane/stacker/memory_arena.h"

#include "morvane/common/check.h"

namespace morvane::stacker {

MemoryArena::MemoryArena() { add_page(0); }

void MemoryArena::add_page(size_t len) {
  MORVANE_CHECK(len <= PAGE_SIZE, "assertion failed: len <= PAGE_SIZE");
  const size_t page_id = pages_.size();
  MORVANE_CHECK(page_id < MAX_NUM_PAGES, "assertion failed: page_id < 4096");
  // Not zero-filled: every byte is written before it is read.
  owned_pages_.push_back(std::make_unique_for_overwrite<uint8_t[]>(PAGE_SIZE));
  pages_.push_back(owned_pages_.back().get());
  current_page_addr_ = static_cast<Addr>(page_id << NUM_BITS_PAGE_ADDR);
  remaining_ = PAGE_SIZE;
}

}  // namespace morvane::stacker
