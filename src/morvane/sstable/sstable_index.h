// SSTableIndex: the block index of an open sorted string table, whatever its
// version: the version-2 block list, the version-3 FST and address store, or
// the single block of a table written with fewer than two blocks.
// open_sstable() parses a table's footer and index.
//
// Table layout (all fixed-width integers little-endian):
//   blocks            the data blocks (block_writer.h)
//   u32               end marker, 0
//   index             version 3: sstable_index_v3.h; version 2:
//                     sstable_index_v2.h
//   u64               index offset: where the index starts
//   u64               number of keys
//   u32               version: 3 is written; 2 and 3 are read
//
// Immutable; shared between the copies of a Dictionary and usable from any
// thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <variant>

#include "morvane/common/file_slice.h"
#include "morvane/common/io_error.h"
#include "morvane/common/result.h"
#include "morvane/sstable/block_addr.h"
#include "morvane/sstable/sstable_index_v2.h"
#include "morvane/sstable/sstable_index_v3.h"

namespace morvane::sstable {

inline constexpr uint32_t SSTABLE_VERSION = 3;
// index offset + number of keys + version.
inline constexpr size_t SSTABLE_FOOTER_LEN = 20;

class SSTableIndex {
 public:
  // The index of a table with fewer than two blocks: one block at `addr`.
  static SSTableIndex single_block(BlockAddr addr) { return SSTableIndex(addr); }
  explicit SSTableIndex(SSTableIndexV2 index) : index_(std::move(index)) {}
  explicit SSTableIndex(SSTableIndexV3 index) : index_(std::move(index)) {}

  // Number of the first block whose index key is >= key; none when key is
  // beyond every index key. The single block answers every key. Failures:
  // damaged version-3 FST nodes, "SSTable corruption".
  Result<std::optional<uint64_t>, IoError> get_block_id_with_key(
      std::span<const uint8_t> key) const;
  // Address of that block; a block number the address store does not know
  // (damage) is "SSTable corruption".
  Result<std::optional<BlockAddr>, IoError> get_block_with_key(
      std::span<const uint8_t> key) const;
  // Number of the block holding ordinal `ord` (the last block starting at or
  // before it).
  uint64_t locate_with_ord(TermOrdinal ord) const;
  // Address of block `block_id`; none when there is no such block.
  std::optional<BlockAddr> get_block(uint64_t block_id) const;

 private:
  explicit SSTableIndex(BlockAddr single) : index_(single) {}

  std::variant<BlockAddr, SSTableIndexV2, SSTableIndexV3> index_;
};

// A parsed table: the block area, the index and the number of keys.
struct OpenedSSTable {
  FileSlice blocks;
  std::shared_ptr<const SSTableIndex> index;
  uint64_t num_terms = 0;
};

// The bytes of `range` within the block area `blocks`. A range outside the
// area (a damaged index) is "SSTable corruption"; other failures are the
// file's read errors.
Result<OwnedBytes, IoError> read_block_range(const FileSlice& blocks, ByteRange range);

// Parses the footer and loads the index of the table in `file`. Failures:
// fewer than 20 bytes: "failed to fill whole buffer"; a version other than 2
// or 3: "Unsupported sstable version, expected one of [2, 3], found <v>"; an
// index that does not load: "SSTable corruption"; the file's read errors.
Result<OpenedSSTable, IoError> open_sstable(const FileSlice& file);

}  // namespace morvane::sstable
