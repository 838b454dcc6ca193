// Sparse blocks of the optional index: the offsets of the present rows of a
// block as a sorted list, searched by bisection.
//
// Byte layout: one u16 LE offset per present row, in increasing order.
#pragma once

#include <cstdint>
#include <span>

#include "morvane/column_index/block_layout.h"
#include "morvane/common/write.h"

namespace morvane::column_index {

// A read-only view of one sparse block; the bytes must outlive it.
class SparseBlock {
 public:
  // Requires: `data` points at 2 * num_offsets readable bytes.
  SparseBlock(const uint8_t* data, uint32_t num_offsets) : data_(data), len_(num_offsets) {}

  uint32_t len() const { return len_; }
  uint16_t offset_at(uint32_t i) const { return load_u16_le(data_ + 2 * size_t{i}); }

  // Number of stored offsets below `offset` (the insertion point). The
  // bisection keeps a base and halves the length, so the compiler turns the
  // comparison into a conditional move instead of a hard-to-predict branch.
  uint32_t rank(uint16_t offset) const {
    if (len_ == 0) return 0;
    uint32_t base = 0;
    uint32_t n = len_;
    while (n > 1) {
      const uint32_t half = n / 2;
      base = offset_at(base + half) < offset ? base + half : base;
      n -= half;
    }
    return base + (offset_at(base) < offset ? 1 : 0);
  }

  bool contains(uint16_t offset) const {
    const uint32_t pos = rank(offset);
    return pos < len_ && offset_at(pos) == offset;
  }

 private:
  const uint8_t* data_;
  uint32_t len_;
};

// Writes the sparse form of a block. Requires: `offsets` strictly increasing.
IoResult serialize_sparse_codec(std::span<const uint16_t> offsets, Write& out);

}  // namespace morvane::column_index
