// SSTableIndexBuilder: collects the index key and address of every data block
// while a table is written, and writes the version-3 index at the end (byte
// layout in sstable_index_v3.h; with fewer than two blocks only a u64 0).
//
// Index keys: a block's last key, shortened once the next block's first key
// is known (shorten_index_key), so that it stays >= the block's last key and
// < the next block's first key while often being much shorter.
//
// Single owner (one table writer).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "morvane/common/byte_range.h"
#include "morvane/common/result.h"
#include "morvane/common/write.h"
#include "morvane/sstable/block_addr.h"

namespace morvane::sstable {

// Shortens `left` (a block's last key) against `right` (the next block's
// first key): with i their common prefix length, when left is longer than i,
// the first byte of left after position i that is not 0xFF is increased by
// one and left is cut just after it; otherwise, or when every such byte is
// 0xFF, left is unchanged. Requires: left < right, else stops with
// "assertion failed: &left[..] < right".
void shorten_index_key(std::vector<uint8_t>& left, std::span<const uint8_t> right);

class SSTableIndexBuilder {
 public:
  // Shortens the index key of the last recorded block against `next_key`, the
  // first key of the following block. Does nothing before the first block.
  void shorten_last_block_key_given_next_key(std::span<const uint8_t> next_key);

  // Records a block whose last key is `last_key`.
  void add_block(std::span<const uint8_t> last_key, ByteRange byte_range,
                 TermOrdinal first_ordinal);

  size_t num_blocks() const { return blocks_.size(); }
  const std::vector<BlockMeta>& blocks() const { return blocks_; }

  // Writes the version-3 index. Failures: the writer's.
  IoResult serialize(Write& out) const;

 private:
  std::vector<BlockMeta> blocks_;
};

}  // namespace morvane::sstable
