/*
 * Maps each arena page straight from the system with an anonymous private mmap. Each page is
 * recorded twice: in owned_pages_, whose deleter unmaps it, and in pages_, which ptr() indexes by
 * page id.
 */
#include "morvane/stacker/memory_arena.h"

#include <sys/mman.h>

#include <new>

#include "morvane/common/check.h"

namespace morvane::stacker {

MemoryArena::MemoryArena() { add_page(0); }

void MemoryArena::add_page(size_t len) {
  MORVANE_CHECK(len <= PAGE_SIZE, "assertion failed: len <= PAGE_SIZE");
  const size_t page_id = pages_.size();
  MORVANE_CHECK(page_id < MAX_NUM_PAGES, "assertion failed: page_id < 4096");
  void* page = mmap(nullptr, PAGE_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // Out of memory, as an allocation failure of new would be.
  if (page == MAP_FAILED) throw std::bad_alloc();
  owned_pages_.emplace_back(static_cast<uint8_t*>(page));
  pages_.push_back(owned_pages_.back().get());
  // The page id goes into the high 12 bits, so page 2 starts at 2 << 20. Resetting remaining_ to a
  // whole page lets the triggering request fit.
  current_page_addr_ = static_cast<Addr>(page_id << NUM_BITS_PAGE_ADDR);
  remaining_ = PAGE_SIZE;
}

void MemoryArena::UnmapPage::operator()(uint8_t* page) const { munmap(page, PAGE_SIZE); }

}  // namespace morvane::stacker
