// Dense blocks of the optional index: a bitmap of the 65536 offsets of a
// block with a running count every 64 offsets, so that membership and rank
// cost one word, one count and one population count.
//
// Byte layout (always 10240 bytes): 1024 groups, group g being
//   u64 LE  bitmap: bit i set when offset 64 * g + i is present
//   u16 LE  number of present offsets in groups 0 .. g - 1
#pragma once

#include <bit>
#include <cstdint>
#include <span>

#include "morvane/column_index/block_layout.h"
#include "morvane/common/little_endian.h"
#include "morvane/common/write.h"

namespace morvane::column_index {

// A read-only view of one dense block; the bytes must outlive it.
class DenseBlock {
 public:
  // Requires: `data` points at DENSE_BLOCK_NUM_BYTES readable bytes.
  explicit DenseBlock(const uint8_t* data) : data_(data) {}

  uint64_t bitmap(size_t group) const {
    return load_u64_le(data_ + group * DENSE_GROUP_NUM_BYTES);
  }
  uint32_t count_before(size_t group) const {
    return load_u16_le(data_ + group * DENSE_GROUP_NUM_BYTES + 8);
  }

  bool contains(uint16_t offset) const {
    return (bitmap(offset / 64) >> (offset % 64)) & 1;
  }

  // Number of present offsets below `offset`.
  uint32_t rank(uint16_t offset) const {
    const size_t group = offset / 64;
    const uint64_t below = bitmap(group) & ((uint64_t{1} << (offset % 64)) - 1);
    return count_before(group) + static_cast<uint32_t>(std::popcount(below));
  }

  // rank(offset) when the offset is present, else -1; one bitmap load.
  int64_t rank_if_present(uint16_t offset) const {
    const size_t group = offset / 64;
    const uint64_t word = bitmap(group);
    if (!((word >> (offset % 64)) & 1)) return -1;
    const uint64_t below = word & ((uint64_t{1} << (offset % 64)) - 1);
    return count_before(group) + std::popcount(below);
  }

  // Calls `sink(offset)` for every set bit, in increasing order.
  template <class Sink>
  void for_each_offset(Sink&& sink) const {
    for (size_t group = 0; group < DENSE_NUM_GROUPS; ++group) {
      uint64_t word = bitmap(group);
      while (word != 0) {
        const uint32_t bit = static_cast<uint32_t>(std::countr_zero(word));
        sink(static_cast<uint32_t>(group * 64 + bit));
        word &= word - 1;
      }
    }
  }

 private:
  const uint8_t* data_;
};

// Writes the dense form of a block. Requires: `offsets` strictly increasing.
IoResult serialize_dense_codec(std::span<const uint16_t> offsets, Write& out);

}  // namespace morvane::column_index
