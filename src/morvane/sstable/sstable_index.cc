/*
 * Answers block lookups for an open table by sending each query to whichever index form the
 * variant holds. open_sstable reads the 20-byte footer at the file's end and splits what precedes
 * it at the index offset. It then picks the index form from the version and, for version 3, from
 * the FST length in the index's last eight bytes.
 */
#include "morvane/sstable/sstable_index.h"

#include "morvane/common/little_endian.h"
#include "morvane/sstable/sstable_error.h"

namespace morvane::sstable {

namespace {

// Merges several lambdas into one callable, so std::visit can pick the overload that matches the
// variant's current type.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

Result<std::optional<uint64_t>, IoError> SSTableIndex::get_block_id_with_key(
    std::span<const uint8_t> key) const {
  using R = Result<std::optional<uint64_t>, IoError>;
  return std::visit(Overloaded{
                        [](const BlockAddr&) -> R { return std::optional<uint64_t>(0); },
                        [&](const SSTableIndexV2& index) -> R {
                          return index.get_block_id_with_key(key);
                        },
                        [&](const SSTableIndexV3& index) -> R {
                          return index.get_block_id_with_key(key);
                        },
                    },
                    index_);
}

Result<std::optional<BlockAddr>, IoError> SSTableIndex::get_block_with_key(
    std::span<const uint8_t> key) const {
  MORVANE_ASSIGN_OR_RETURN(const std::optional<uint64_t> id, get_block_id_with_key(key));
  // When no block covers the key, the result is empty rather than an error. Only a block number
  // with no address counts as damage.
  if (!id) return std::optional<BlockAddr>();
  const std::optional<BlockAddr> addr = get_block(*id);
  if (!addr) return Err(sstable_corruption());
  return addr;
}

uint64_t SSTableIndex::locate_with_ord(TermOrdinal ord) const {
  // The generic lambda serves both V2 and V3. A single-block table holds every ordinal in block 0.
  return std::visit(Overloaded{
                        [](const BlockAddr&) { return uint64_t{0}; },
                        [&](const auto& index) { return index.locate_with_ord(ord); },
                    },
                    index_);
}

std::optional<BlockAddr> SSTableIndex::get_block(uint64_t block_id) const {
  return std::visit(Overloaded{
                        [&](const BlockAddr& single) {
                          return block_id == 0 ? std::optional<BlockAddr>(single) : std::nullopt;
                        },
                        [&](const auto& index) { return index.get_block(block_id); },
                    },
                    index_);
}

Result<OwnedBytes, IoError> read_block_range(const FileSlice& blocks, ByteRange range) {
  // Both bounds are checked before reading, so a damaged range cannot reach past the block area.
  // For example, start 50 with end 40, or end 90 in an 80-byte area, is rejected.
  if (range.start > range.end || range.end > blocks.len()) return Err(sstable_corruption());
  return blocks.read_bytes_slice(range);
}

Result<OpenedSSTable, IoError> open_sstable(const FileSlice& file) {
  if (file.len() < SSTABLE_FOOTER_LEN) return Err(IoError::unexpected_eof());
  // Example: a 120-byte file gives footer bytes 100..119 and main bytes 0..99. An index offset of
  // 80 then splits main into blocks 0..79 and index 80..99.
  auto [main, footer_slice] = file.split_from_end(SSTABLE_FOOTER_LEN);
  MORVANE_ASSIGN_OR_RETURN(const OwnedBytes footer, footer_slice.read_bytes());
  if (footer.len() != SSTABLE_FOOTER_LEN) return Err(IoError::unexpected_eof());
  // The footer fields are little-endian: index offset at byte 0, key count at byte 8, version at
  // byte 16.
  const uint64_t index_offset = load_u64_le(footer.data());
  const uint64_t num_terms = load_u64_le(footer.data() + 8);
  const uint32_t version = load_u32_le(footer.data() + 16);
  if (version != 2 && version != 3) return Err(unsupported_version(version));
  if (index_offset > main.len()) return Err(sstable_corruption());
  auto [blocks, index_slice] = main.split(static_cast<size_t>(index_offset));
  MORVANE_ASSIGN_OR_RETURN(OwnedBytes index_bytes, index_slice.read_bytes());

  OpenedSSTable table{blocks, nullptr, num_terms};
  if (version == 2) {
    MORVANE_ASSIGN_OR_RETURN(SSTableIndexV2 index, SSTableIndexV2::load(std::move(index_bytes)));
    table.index = std::make_shared<const SSTableIndex>(std::move(index));
    return table;
  }
  // Version 3 needs at least the trailing u64 FST length. A length of 0 is what the builder writes
  // for fewer than two blocks, so the whole block area becomes one block starting at ordinal 0.
  if (index_bytes.len() < 8) return Err(sstable_corruption());
  const uint64_t fst_len = load_u64_le(index_bytes.data() + index_bytes.len() - 8);
  if (fst_len == 0) {
    table.index = std::make_shared<const SSTableIndex>(
        SSTableIndex::single_block(BlockAddr{ByteRange{0, blocks.len()}, 0}));
    return table;
  }
  MORVANE_ASSIGN_OR_RETURN(SSTableIndexV3 index, SSTableIndexV3::load(std::move(index_bytes)));
  table.index = std::make_shared<const SSTableIndex>(std::move(index));
  return table;
}

}  // namespace morvane::sstable
