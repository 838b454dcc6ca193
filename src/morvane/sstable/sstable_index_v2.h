// SSTableIndexV2: the block index of version-2 sorted string tables (read
// only), loaded whole when the table is opened and searched by binary search.
//
// Byte layout: the index area is itself a sequence of blocks in the data
// block format (block_writer.h), read until a length field below 2 or the end
// of the area. Their keys are the index keys of the data blocks; their values
// part (IndexValueReader) describes the data blocks in order:
//   LEB128 n, LEB128 start of the first described block, then n pairs of
//   LEB128 (byte length of the block, first-ordinal increment).
// Each described block starts where the previous one ended; its first ordinal
// is the sum of the increments of its index block up to and including its own.
//
// Immutable once loaded; may be shared between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "morvane/common/io_error.h"
#include "morvane/common/owned_bytes.h"
#include "morvane/common/result.h"
#include "morvane/sstable/block_addr.h"

namespace morvane::sstable {

// The value reader of version-2 index blocks (layout above).
class IndexValueReader {
 public:
  using Value = BlockAddr;
  // Damaged data: "SSTable corruption".
  Result<size_t, IoError> load(std::span<const uint8_t> data);
  size_t num_values() const { return addrs_.size(); }
  BlockAddr value(size_t idx) const { return addrs_[idx]; }

 private:
  std::vector<BlockAddr> addrs_;
};

class SSTableIndexV2 {
 public:
  // Loads every block description of `index_bytes`. Failures: "SSTable
  // corruption" for anything that does not decode or whose block keys do not
  // increase.
  static Result<SSTableIndexV2, IoError> load(OwnedBytes index_bytes);

  size_t num_blocks() const { return blocks_.size(); }
  // The first block whose index key is >= key; none past the last.
  std::optional<uint64_t> get_block_id_with_key(std::span<const uint8_t> key) const;
  // The last block whose first ordinal is <= ord (block 0 if none).
  uint64_t locate_with_ord(TermOrdinal ord) const;
  std::optional<BlockAddr> get_block(uint64_t block_id) const;

 private:
  std::vector<BlockMeta> blocks_;
};

}  // namespace morvane::sstable
