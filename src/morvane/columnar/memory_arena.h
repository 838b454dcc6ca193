// MemoryArena: bump allocation of byte blocks from 1 MiB pages, and
// ExpandableStream: an append-only byte stream kept in a chain of arena
// blocks whose capacity doubles from 16 to 32 KiB.
//
// The columnar writer keeps every column's operations in one stream, so
// recording a value appends bytes to a block and allocates only when a block
// fills up. Blocks live as long as their arena. Single owner; not
// thread-safe.
//
// Block layout in memory: next block pointer (8 bytes), capacity (u32), the
// used length (u32), then `capacity` data bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace morvane::columnar {

class MemoryArena {
 public:
  static constexpr size_t PAGE_SIZE = 1 << 20;

  // A block of `len` bytes, 8-byte aligned, valid for the arena's life.
  uint8_t* allocate(size_t len);
  // Bytes reserved from the system so far.
  size_t mem_usage() const { return mem_usage_; }

 private:
  std::vector<std::unique_ptr<uint8_t[]>> pages_;
  uint8_t* cursor_ = nullptr;
  size_t remaining_ = 0;
  size_t mem_usage_ = 0;
};

class ExpandableStreamReader;

class ExpandableStream {
 public:
  void write(MemoryArena& arena, std::span<const uint8_t> bytes);
  size_t len() const { return len_; }
  ExpandableStreamReader reader() const;

 private:
  friend class ExpandableStreamReader;
  static constexpr size_t HEADER_LEN = 16;
  static constexpr uint32_t FIRST_CAPACITY = 16;
  static constexpr uint32_t MAX_CAPACITY = 32 * 1024;

  void add_block(MemoryArena& arena);

  uint8_t* head_ = nullptr;
  uint8_t* tail_ = nullptr;
  size_t len_ = 0;
};

// Reads a stream from its first byte. The stream must not change meanwhile.
class ExpandableStreamReader {
 public:
  explicit ExpandableStreamReader(const uint8_t* head) : block_(head) {}
  // Copies the next `n` bytes into `out`; false when fewer
  // than `n` remain.
  bool read(uint8_t* out, size_t n);
  bool at_end();

 private:
  const uint8_t* block_;
  uint32_t pos_ = 0;
};

}  // namespace morvane::columnar
