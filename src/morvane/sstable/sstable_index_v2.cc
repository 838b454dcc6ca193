/*
 * Decodes the version-2 block index into an in-memory vector of BlockMeta entries and answers
 * lookups by key, by ordinal and by block number with binary search or direct indexing. load
 * drives a DeltaReader over the index bytes; IndexValueReader turns each index block's values part
 * into BlockAddrs, and each key is paired with the value read with it.
 */
#include "morvane/sstable/sstable_index_v2.h"

#include <algorithm>

#include "morvane/common/byte_reader.h"
#include "morvane/sstable/block_reader.h"
#include "morvane/sstable/delta_reader.h"
#include "morvane/sstable/leb128.h"
#include "morvane/sstable/sstable_error.h"

namespace morvane::sstable {

Result<size_t, IoError> IndexValueReader::load(std::span<const uint8_t> data) {
  addrs_.clear();
  ByteReader reader(data);
  MORVANE_ASSIGN_OR_RETURN(const uint64_t count, leb128_read(reader));
  // Each description takes at least two bytes.
  if (count > reader.len() / 2) return Err(sstable_corruption());
  MORVANE_ASSIGN_OR_RETURN(uint64_t start, leb128_read(reader));
  addrs_.reserve(count);
  // Restarts at 0 for each index block, so increments add up only within this values part.
  uint64_t first_ordinal = 0;
  for (uint64_t i = 0; i < count; ++i) {
    MORVANE_ASSIGN_OR_RETURN(const uint64_t len, leb128_read(reader));
    MORVANE_ASSIGN_OR_RETURN(const uint64_t increment, leb128_read(reader));
    first_ordinal += increment;
    addrs_.push_back(BlockAddr{ByteRange{start, start + len}, first_ordinal});
    start += len;
  }
  // Bytes consumed: the input size minus what the reader has left.
  return data.size() - reader.len();
}

Result<SSTableIndexV2, IoError> SSTableIndexV2::load(OwnedBytes index_bytes) {
  SSTableIndexV2 index;
  DeltaReader<IndexValueReader> reader{BlockReader(std::move(index_bytes))};
  while (true) {
    auto advanced = reader.advance();
    // A failed advance() is reported as corruption; a plain false means the index bytes are
    // exhausted.
    if (!advanced) return Err(sstable_corruption());
    if (!*advanced) break;
    const std::span<const uint8_t> key = reader.key();
    // Equal keys are rejected too, so keys strictly increase, which the partition_point searches
    // below depend on.
    if (!index.blocks_.empty() &&
        !std::lexicographical_compare(index.blocks_.back().last_key_or_greater.begin(),
                                      index.blocks_.back().last_key_or_greater.end(),
                                      key.begin(), key.end())) {
      return Err(sstable_corruption());
    }
    index.blocks_.push_back(BlockMeta{std::vector<uint8_t>(key.begin(), key.end()), reader.value()});
  }
  return index;
}

std::optional<uint64_t> SSTableIndexV2::get_block_id_with_key(std::span<const uint8_t> key) const {
  // With index keys "b", "d", "f" and key "c", the predicate holds only for "b", giving block 1;
  // key "g" gives end and so no block.
  const auto it = std::partition_point(blocks_.begin(), blocks_.end(), [&](const BlockMeta& b) {
    return std::lexicographical_compare(b.last_key_or_greater.begin(),
                                        b.last_key_or_greater.end(), key.begin(), key.end());
  });
  if (it == blocks_.end()) return std::nullopt;
  return static_cast<uint64_t>(it - blocks_.begin());
}

uint64_t SSTableIndexV2::locate_with_ord(TermOrdinal ord) const {
  const auto it = std::partition_point(blocks_.begin(), blocks_.end(), [&](const BlockMeta& b) {
    return b.block_addr.first_ordinal <= ord;
  });
  // With first ordinals 0, 10, 25 and ord 12, it points at block 2 and block 1 is returned.
  return it == blocks_.begin() ? 0 : static_cast<uint64_t>(it - blocks_.begin() - 1);
}

std::optional<BlockAddr> SSTableIndexV2::get_block(uint64_t block_id) const {
  if (block_id >= blocks_.size()) return std::nullopt;
  return blocks_[block_id].block_addr;
}

}  // namespace morvane::sstable
