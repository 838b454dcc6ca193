// SSTableIndexV3: the block index of version-3 sorted string tables: an FST
// from each block's index key to its block number, and the BlockAddrStore
// giving each block's byte range and first ordinal.
//
// Byte layout of the index area (fixed-width integers little-endian):
//   F bytes     the FST map: index key of block i -> i
//   u64 L, L bytes of group metadata, then the address data
//               (block_addr_store.h)
//   u64 F       the FST length
// With fewer than two blocks the area is only F = 0 (see sstable_index.h).
//
// Both parts are views into the table's bytes, never copied. Immutable; may
// be shared between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "morvane/common/io_error.h"
#include "morvane/common/owned_bytes.h"
#include "morvane/common/result.h"
#include "morvane/fst/fst.h"
#include "morvane/sstable/block_addr.h"
#include "morvane/sstable/block_addr_store.h"

namespace morvane::sstable {

class SSTableIndexV3 {
 public:
  // Opens the FST and the address store of `index_bytes` (the whole index
  // area, F included). Failures: "SSTable corruption" for any part that does
  // not open (lengths beyond the area, an FST of the wrong version or shorter
  // than 32 bytes, damaged metadata), and for a store of fewer than two
  // blocks or not one block per FST key.
  static Result<SSTableIndexV3, IoError> load(OwnedBytes index_bytes);

  // Number of the first block whose index key is >= key; none when key is
  // beyond every index key. Failures: damaged FST nodes, "SSTable
  // corruption".
  Result<std::optional<uint64_t>, IoError> get_block_id_with_key(
      std::span<const uint8_t> key) const;
  // The last block whose first ordinal is <= ord (block 0 if none is); the
  // store holds blocks, as load() checked.
  uint64_t locate_with_ord(TermOrdinal ord) const {
    return block_addr_store_.binary_search_ord(ord).first;
  }
  std::optional<BlockAddr> get_block(uint64_t block_id) const {
    return block_addr_store_.get(block_id);
  }
  size_t num_blocks() const { return block_addr_store_.num_blocks(); }

 private:
  SSTableIndexV3(fst::Fst fst_index, BlockAddrStore store)
      : fst_index_(std::move(fst_index)), block_addr_store_(std::move(store)) {}

  fst::Fst fst_index_;
  BlockAddrStore block_addr_store_;
};

}  // namespace morvane::sstable
