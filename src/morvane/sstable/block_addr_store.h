// BlockAddrStoreWriter / BlockAddrStore: the compact store of block addresses
// in a version-3 sorted-string-table index, giving a block's byte range and
// first ordinal from its number in constant time, and the block holding an
// ordinal by binary search.
//
// Byte layout (all fixed-width integers little-endian):
//   u64                    L, the length of the metadata area
//   L bytes                one 36-byte record per group of 128 consecutive
//                          blocks (the last group may be shorter):
//     u64  offset of the group's residuals within the address data
//     u64  start offset s_0 of the group's first block
//     u64  first ordinal o_0 of the group's first block
//     u32  range slope
//     u32  ordinal slope
//     u8   ordinal width d
//     u8   range width w
//     u16  number of blocks in the group - 1
//   address data           the residual bit streams of all groups, each padded
//                          to whole bytes (bit order of morvane/bitpacker)
//
// Residuals of a group of n blocks: boundary j (1 <= j <= n) is the start of
// block j, or for j = n the end of the last block; for j = 1 .. n-1 the range
// residual (w bits) then the ordinal residual (d bits), then the range
// residual of j = n alone. Range residual j = (boundary_j - s_0) -
// range_slope * j + 2^(w-1); ordinal residual j = (first ordinal of block j -
// o_0) - ordinal_slope * j + 2^(d-1) (arithmetic modulo 2^64).
//
// The writer is single-owner. The reader is immutable and may be shared
// between threads; it views the index bytes without copying them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "morvane/common/io_error.h"
#include "morvane/common/owned_bytes.h"
#include "morvane/common/result.h"
#include "morvane/common/write.h"
#include "morvane/sstable/block_addr.h"

namespace morvane::sstable {

inline constexpr size_t BLOCK_ADDR_GROUP_LEN = 128;

// One group's metadata record.
struct BlockAddrBlockMetadata {
  static constexpr size_t SIZE_IN_BYTES = 36;

  uint64_t offset = 0;
  uint64_t ref_block_start = 0;
  uint64_t ref_first_ordinal = 0;
  uint32_t range_slope = 0;
  uint32_t ordinal_slope = 0;
  uint8_t num_bits_ordinal = 0;
  uint8_t num_bits_range = 0;
  // Blocks in the group - 1.
  uint16_t block_len = 0;

  void serialize(std::vector<uint8_t>& out) const;
  // Requires: bytes.size() >= SIZE_IN_BYTES.
  static BlockAddrBlockMetadata deserialize(std::span<const uint8_t> bytes);

  size_t num_blocks() const { return size_t{block_len} + 1; }
  // Bytes of residual data the group needs.
  uint64_t residual_bytes() const;

  // Address of block `inner` of the group, decoded from `data` (the whole
  // address data area). Requires: inner < num_blocks().
  BlockAddr block_addr(std::span<const uint8_t> data, size_t inner) const;
  // The last block of the group whose first ordinal is <= ord, with its
  // position in the group.
  std::pair<size_t, BlockAddr> bisect_for_ord(std::span<const uint8_t> data,
                                              TermOrdinal ord) const;

  friend bool operator==(const BlockAddrBlockMetadata&, const BlockAddrBlockMetadata&) = default;
};

class BlockAddrStoreWriter {
 public:
  // Appends the address of the next block. Requires: blocks contiguous and
  // first ordinals non-decreasing (the table writer guarantees both).
  void write_block_meta(const BlockAddr& addr);
  // Writes L, the metadata records and the address data.
  IoResult serialize(Write& out);

 private:
  void flush_group();

  std::vector<BlockAddr> group_;
  std::vector<uint8_t> metadata_;
  std::vector<uint8_t> data_;
};

class BlockAddrStore {
 public:
  BlockAddrStore() = default;

  // Views `bytes` (L, metadata, address data) without copying. Every record
  // is checked (widths, residuals within the data); any inconsistency is
  // "SSTable corruption". A store of no block (L = 0) opens: the table's
  // index decides whether it may be empty.
  static Result<BlockAddrStore, IoError> open(OwnedBytes bytes);

  size_t num_blocks() const { return num_blocks_; }
  // Address of block `block_id`; none when there is no such block.
  std::optional<BlockAddr> get(uint64_t block_id) const;
  // Number and address of the last block whose first ordinal is <= ord (block
  // 0 when ord precedes every block). Requires: num_blocks() > 0 (else stops
  // with "assertion failed: the store holds a block").
  std::pair<uint64_t, BlockAddr> binary_search_ord(TermOrdinal ord) const;

 private:
  BlockAddrBlockMetadata group(size_t g) const {
    return BlockAddrBlockMetadata::deserialize(
        metadata_.as_slice().subspan(g * BlockAddrBlockMetadata::SIZE_IN_BYTES));
  }

  OwnedBytes metadata_;
  OwnedBytes data_;
  size_t num_groups_ = 0;
  size_t num_blocks_ = 0;
};

}  // namespace morvane::sstable
