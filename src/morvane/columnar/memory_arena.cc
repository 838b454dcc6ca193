/*
 * MemoryArena hands out byte blocks carved from shared pages, and ExpandableStream builds an
 * append-only byte stream on top of it as a linked chain of arena blocks, each starting with a
 * 16-byte header that holds the next pointer, capacity and used length. Writers append through
 * write, which grows the chain block by block, and ExpandableStreamReader walks the same chain
 * from the head by following each header's next pointer. All headers are read and written with
 * memcpy so the raw arena bytes are never treated as a BlockHeader object.
 */
#include "morvane/columnar/memory_arena.h"

#include <cstring>

#include "morvane/common/check.h"

namespace morvane::columnar {
namespace {

struct BlockHeader {
  uint8_t* next;
  uint32_t capacity;
  uint32_t used;
};
static_assert(sizeof(BlockHeader) == 16);

BlockHeader load_header(const uint8_t* block) {
  BlockHeader header;
  std::memcpy(&header, block, sizeof(header));
  return header;
}
void store_header(uint8_t* block, const BlockHeader& header) {
  std::memcpy(block, &header, sizeof(header));
}

}  // namespace

uint8_t* MemoryArena::allocate(size_t len) {
  // Rounding up to a multiple of 8 keeps every later bump allocation on an 8-byte boundary; for
  // example, 13 becomes 16.
  len = (len + 7) & ~size_t{7};
  // Requests above a quarter page get a page of their own, so the current page and its cursor stay
  // untouched.
  if (len > PAGE_SIZE / 4) {
    pages_.push_back(std::make_unique<uint8_t[]>(len));
    mem_usage_ += len;
    return pages_.back().get();
  }
  if (len > remaining_) {
    // Whatever was left of the previous page is abandoned; only the new page serves later small
    // requests.
    pages_.push_back(std::make_unique<uint8_t[]>(PAGE_SIZE));
    mem_usage_ += PAGE_SIZE;
    cursor_ = pages_.back().get();
    remaining_ = PAGE_SIZE;
  }
  uint8_t* block = cursor_;
  cursor_ += len;
  remaining_ -= len;
  return block;
}

void ExpandableStream::add_block(MemoryArena& arena) {
  uint32_t capacity = FIRST_CAPACITY;
  if (tail_ != nullptr) {
    const uint32_t previous = load_header(tail_).capacity;
    // Capacities go 16, 32, 64 and so on up to 32768, then stay there.
    capacity = previous < MAX_CAPACITY ? previous * 2 : MAX_CAPACITY;
  }
  uint8_t* block = arena.allocate(HEADER_LEN + capacity);
  store_header(block, BlockHeader{nullptr, capacity, 0});
  // The first block becomes the head; later blocks are linked from the old tail's header, which
  // must be stored back because it was loaded as a copy.
  if (tail_ == nullptr) {
    head_ = block;
  } else {
    BlockHeader tail = load_header(tail_);
    tail.next = block;
    store_header(tail_, tail);
  }
  tail_ = block;
}

void ExpandableStream::write(MemoryArena& arena, std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    if (tail_ == nullptr || load_header(tail_).used == load_header(tail_).capacity) {
      add_block(arena);
    }
    BlockHeader header = load_header(tail_);
    // A write larger than the tail's free space is split. For example, with a tail of capacity 16
    // and 10 bytes used, 20 bytes put 6 here and 14 into the next block of 32.
    const size_t n = std::min<size_t>(bytes.size(), header.capacity - header.used);
    std::memcpy(tail_ + HEADER_LEN + header.used, bytes.data(), n);
    header.used += static_cast<uint32_t>(n);
    store_header(tail_, header);
    bytes = bytes.subspan(n);
    len_ += n;
  }
}

ExpandableStreamReader ExpandableStream::reader() const { return ExpandableStreamReader(head_); }

bool ExpandableStreamReader::at_end() {
  // Steps past every block whose bytes have all been read, so a false result leaves block_ on a
  // block with unread data.
  while (block_ != nullptr) {
    const BlockHeader header = load_header(block_);
    if (pos_ < header.used) return false;
    block_ = header.next;
    pos_ = 0;
  }
  return true;
}

bool ExpandableStreamReader::read(uint8_t* out, size_t n) {
  // An operation may straddle two blocks.
  while (n > 0) {
    if (at_end()) return false;
    const BlockHeader header = load_header(block_);
    const size_t take = std::min<size_t>(n, header.used - pos_);
    std::memcpy(out, block_ + ExpandableStream::HEADER_LEN + pos_, take);
    pos_ += static_cast<uint32_t>(take);
    out += take;
    n -= take;
  }
  return true;
}

}  // namespace morvane::columnar
