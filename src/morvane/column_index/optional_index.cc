/*
 * Parses the optional-index bytes into a per-block table and answers membership, rank and select
 * over it. `open` reads the trailing record count, the records before it and the leading VInt row
 * count, checks that they fit together, and keeps only the block-data slice alongside the table.
 * Each query maps a row to its block by dividing by ELEMENTS_PER_BLOCK and to an in-block offset
 * by the remainder, defers to DenseBlock or SparseBlock over that block's bytes, and adds the
 * block's rows_before. `select` finds its block by binary search on rows_before; `select_batch`
 * walks the ranks with the forward-only cursor instead.
 */
#include "morvane/column_index/optional_index.h"

#include <algorithm>

#include "morvane/common/vint.h"

namespace morvane::column_index {

namespace {

Err<IoError> corrupted(const char* what) {
  return Err(IoError::invalid_data(std::string("Corrupted optional index: ") + what));
}

}  // namespace

Result<OptionalIndex, IoError> OptionalIndex::open(OwnedBytes bytes) {
  const size_t len = bytes.len();
  if (len < 2) return corrupted("missing block count");
  // The layout is parsed from the end: the last two bytes count the records, the records sit right
  // before them, and everything ahead of the records is the VInt row count followed by the block
  // data.
  const size_t num_records = load_u16_le(bytes.data() + len - 2);
  const size_t records_len = num_records * BLOCK_RECORD_NUM_BYTES;
  if (records_len > len - 2) return corrupted("block records do not fit");
  const size_t records_start = len - 2 - records_len;

  ByteReader header(bytes.as_slice().first(records_start));
  MORVANE_ASSIGN_OR_RETURN(const uint64_t num_rows, VInt::deserialize_u64(header));
  if (num_rows > UINT32_MAX) return corrupted("row count beyond 32 bits");
  // header.len() is what the VInt left unread, so data_start is the VInt's length.
  const size_t data_start = records_start - header.len();

  // At most 65536 entries whatever the input says.
  const size_t num_blocks = (num_rows + ELEMENTS_PER_BLOCK - 1) / ELEMENTS_PER_BLOCK;
  auto blocks = std::make_shared<std::vector<BlockMeta>>(num_blocks);
  uint64_t rows_before = 0;
  uint64_t data_offset = 0;
  size_t next_block = 0;
  // Worked example, 300000 rows with present rows 0, 65536 and 200000: five blocks, and records
  // for blocks 0, 1 and 3 of one row each. These give rows_before 0, 1, 2, 2, 3 and data_offset 0,
  // 2, 4, 4, 6, since a one-row sparse block takes two bytes.
  for (size_t i = 0; i < num_records; ++i) {
    const uint8_t* record = bytes.data() + records_start + i * BLOCK_RECORD_NUM_BYTES;
    const size_t block_id = load_u16_le(record);
    const uint32_t num_present = uint32_t{load_u16_le(record + 2)} + 1;
    // next_block is one past the last recorded block, so this rejects duplicate block numbers as
    // well as decreasing ones.
    if (block_id < next_block) return corrupted("block records out of order");
    if (block_id >= num_blocks) return corrupted("block beyond the row count");
    // Blocks skipped by the numbering stay empty sparse blocks.
    for (; next_block <= block_id; ++next_block) {
      (*blocks)[next_block].rows_before = static_cast<uint32_t>(rows_before);
      (*blocks)[next_block].data_offset = static_cast<uint32_t>(data_offset);
    }
    BlockMeta& meta = (*blocks)[block_id];
    meta.num_present = num_present;
    // The stored count is the count minus one, so every record stands for at least one row;
    // is_dense_block picks the codec from the count alone, as the writer does.
    meta.dense = is_dense_block(num_present);
    rows_before += num_present;
    data_offset += block_num_bytes(num_present);
  }
  for (; next_block < num_blocks; ++next_block) {
    (*blocks)[next_block].rows_before = static_cast<uint32_t>(rows_before);
    (*blocks)[next_block].data_offset = static_cast<uint32_t>(data_offset);
  }
  // The records must account for exactly the bytes between the VInt and the records; otherwise
  // block_bytes could point outside the kept slice.
  if (data_offset != records_start - data_start) return corrupted("block data of the wrong size");
  // Ensures num_non_nulls never exceeds num_rows.
  if (rows_before > num_rows) return corrupted("more present rows than rows");

  OwnedBytes block_data = bytes.slice({data_start, records_start});
  return OptionalIndex(std::move(block_data), static_cast<RowId>(num_rows),
                       static_cast<RowId>(rows_before), std::move(blocks));
}

bool OptionalIndex::contains(RowId row) const {
  if (row >= num_rows_) return false;
  // row < num_rows here keeps the block index below num_blocks.
  const BlockMeta& meta = (*blocks_)[row / ELEMENTS_PER_BLOCK];
  const uint16_t offset = static_cast<uint16_t>(row % ELEMENTS_PER_BLOCK);
  if (meta.dense) return DenseBlock(block_bytes(meta)).contains(offset);
  return SparseBlock(block_bytes(meta), meta.num_present).contains(offset);
}

RowId OptionalIndex::rank(RowId row) const {
  if (row >= num_rows_) return num_non_nulls_;
  const BlockMeta& meta = (*blocks_)[row / ELEMENTS_PER_BLOCK];
  const uint16_t offset = static_cast<uint16_t>(row % ELEMENTS_PER_BLOCK);
  uint32_t in_block;
  if (meta.dense) {
    // A damaged running count must not lead past the block's rows.
    in_block = std::min(DenseBlock(block_bytes(meta)).rank(offset), meta.num_present);
  } else {
    in_block = SparseBlock(block_bytes(meta), meta.num_present).rank(offset);
  }
  return meta.rows_before + in_block;
}

std::optional<RowId> OptionalIndex::rank_if_exists(RowId row) const {
  if (row >= num_rows_) return std::nullopt;
  const BlockMeta& meta = (*blocks_)[row / ELEMENTS_PER_BLOCK];
  const uint16_t offset = static_cast<uint16_t>(row % ELEMENTS_PER_BLOCK);
  if (meta.dense) {
    // rank_if_present reports absence with a negative value; the min clamps a damaged count to the
    // block's last rank.
    const int64_t rank = DenseBlock(block_bytes(meta)).rank_if_present(offset);
    if (rank < 0) return std::nullopt;
    return meta.rows_before + std::min(static_cast<uint32_t>(rank), meta.num_present - 1);
  }
  const SparseBlock sparse(block_bytes(meta), meta.num_present);
  // rank is used as the first position whose offset is not below `offset`, so the row is present
  // exactly when that position holds `offset`.
  const uint32_t pos = sparse.rank(offset);
  if (pos >= sparse.len() || sparse.offset_at(pos) != offset) return std::nullopt;
  return meta.rows_before + pos;
}

RowId OptionalIndex::select_in_block(uint32_t block_id, uint32_t rank_in_block,
                                     size_t* group) const {
  const BlockMeta& meta = (*blocks_)[block_id];
  const uint32_t base = block_id * ELEMENTS_PER_BLOCK;
  if (!meta.dense) {
    return base + SparseBlock(block_bytes(meta), meta.num_present).offset_at(rank_in_block);
  }
  const DenseBlock dense(block_bytes(meta));
  // Groups are 64-row words. Starting from the caller's group lets the cursor resume where it
  // stopped, and the loop moves on to the last group whose count_before is at most the rank, so
  // the wanted bit lies in that group's word.
  size_t g = *group;
  while (g + 1 < DENSE_NUM_GROUPS && dense.count_before(g + 1) <= rank_in_block) ++g;
  *group = g;
  const uint32_t count = dense.count_before(g);
  // A damaged count above the rank selects past the group: a wrong row, no more.
  const uint32_t bit =
      count <= rank_in_block ? select_in_word(dense.bitmap(g), rank_in_block - count) : 64;
  return base + static_cast<uint32_t>(g * 64) + bit;
}

RowId OptionalIndex::select(RowId rank) const {
  if (rank >= num_non_nulls_) return num_rows_;
  const std::vector<BlockMeta>& blocks = *blocks_;
  // The last block starting at or before `rank` is non-empty and holds it.
  auto after = std::upper_bound(blocks.begin(), blocks.end(), rank,
                                [](RowId r, const BlockMeta& meta) { return r < meta.rows_before; });
  // Empty blocks share rows_before with the block after them, and upper_bound lands past all of
  // them, so the step back picks the block that holds the rank. In the five-block example, rank 2
  // meets 0, 1, 2, 2, 3, upper_bound stops at block 4, and block 3 is chosen over empty block 2.
  // blocks[0].rows_before is 0, so the step back never goes below block 0.
  const uint32_t block_id = static_cast<uint32_t>(after - blocks.begin()) - 1;
  const BlockMeta& meta = blocks[block_id];
  const uint32_t in_block = rank - meta.rows_before;
  size_t group = 0;
  if (meta.dense) {
    // Bisection over the running counts (non-decreasing in intact blocks).
    const DenseBlock dense(block_bytes(meta));
    size_t lo = 0;
    size_t hi = DENSE_NUM_GROUPS - 1;
    while (lo < hi) {
      // mid rounds up so that lo = mid always makes progress; the loop ends on the largest group
      // whose count_before is at most in_block.
      const size_t mid = lo + (hi - lo + 1) / 2;
      if (dense.count_before(mid) <= in_block) {
        lo = mid;
      } else {
        hi = mid - 1;
      }
    }
    group = lo;
  }
  // For sparse blocks, group stays 0 and is not used.
  return select_in_block(block_id, in_block, &group);
}

void OptionalIndex::select_batch(std::span<RowId> ranks) const {
  // The cursor only moves forward, which is why `ranks` must be ascending.
  OptionalIndexSelectCursor cursor = select_cursor();
  for (RowId& rank : ranks) rank = cursor.select(rank);
}

}  // namespace morvane::column_index
