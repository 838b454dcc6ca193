// BlockAddr: where a data block of a sorted string table lies and which
// ordinal its first key has. BlockMeta: a block's address with its index key.
// Plain value types.
#pragma once

#include <cstdint>
#include <vector>

#include "morvane/common/byte_range.h"
#include "morvane/common/term_ordinal.h"

namespace morvane::sstable {

struct BlockAddr {
  // [start, end) of the block within the table's bytes.
  ByteRange byte_range;
  // Ordinal of the block's first key (the number of keys in earlier blocks).
  TermOrdinal first_ordinal = 0;

  friend bool operator==(const BlockAddr&, const BlockAddr&) = default;
};

struct BlockMeta {
  // The block's index key: >= its last key and < the next block's first key.
  std::vector<uint8_t> last_key_or_greater;
  BlockAddr block_addr;

  friend bool operator==(const BlockMeta&, const BlockMeta&) = default;
};

}  // namespace morvane::sstable
