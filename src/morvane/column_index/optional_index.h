// OptionalIndex: the opened set of rows of a segment that have a value (the
// layout is described in optional_index_writer.h).
//
// Answers membership, rank (present rows before a row) and select (the row of
// a given rank). Opening reads the block records into a per-block table; the
// block data stays in the shared bytes. Immutable and cheap to copy (shared
// bytes and a shared table); callable from any thread.
//
// Damaged bytes that pass the structural checks of `open` give wrong answers
// at worst: ranks never exceed num_non_nulls() and selects of ranks past the
// end give num_rows().
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "morvane/column_index/block_layout.h"
#include "morvane/column_index/dense_block.h"
#include "morvane/column_index/sparse_block.h"
#include "morvane/common/io_error.h"
#include "morvane/common/owned_bytes.h"
#include "morvane/common/result.h"

namespace morvane::column_index {

// One block of the table; blocks without a record are sparse with no rows.
struct BlockMeta {
  uint32_t rows_before = 0;   // present rows in all earlier blocks
  uint32_t data_offset = 0;   // start of the block's data in the block data
  uint32_t num_present = 0;   // present rows in this block, 0 ..= 65536
  bool dense = false;

  friend bool operator==(const BlockMeta&, const BlockMeta&) = default;
};

class OptionalIndexSelectCursor;

class OptionalIndex {
 public:
  // Reads the records and the row count. Failures: the VInt error for a
  // truncated row count, InvalidData for a structure no writer produces
  // (fewer than 2 bytes, records that do not fit, blocks out of order or
  // beyond the row count, block data of the wrong size).
  static Result<OptionalIndex, IoError> open(OwnedBytes bytes);

  RowId num_rows() const { return num_rows_; }
  RowId num_non_nulls() const { return num_non_nulls_; }

  // False for rows at or past num_rows().
  bool contains(RowId row) const;
  // Present rows before `row`; num_non_nulls() for rows at or past num_rows().
  RowId rank(RowId row) const;
  // rank(row) when the row is present, else none.
  std::optional<RowId> rank_if_exists(RowId row) const;
  // The row of rank `rank`; num_rows() when rank >= num_non_nulls().
  RowId select(RowId rank) const;
  // Forward-only select over ascending ranks.
  OptionalIndexSelectCursor select_cursor() const;
  // Replaces each rank of the ascending list `ranks` by its row.
  void select_batch(std::span<RowId> ranks) const;

  // Calls `sink(row)` for every present row in increasing order. Rows that a
  // damaged block places out of order or past num_rows() are skipped.
  template <class Sink>
  void for_each_present_row(Sink&& sink) const;

  std::span<const BlockMeta> blocks() const { return *blocks_; }

 private:
  friend class OptionalIndexSelectCursor;

  OptionalIndex(OwnedBytes block_data, RowId num_rows, RowId num_non_nulls,
                std::shared_ptr<const std::vector<BlockMeta>> blocks)
      : block_data_(std::move(block_data)),
        num_rows_(num_rows),
        num_non_nulls_(num_non_nulls),
        blocks_(std::move(blocks)) {}

  const uint8_t* block_bytes(const BlockMeta& meta) const {
    return block_data_.data() + meta.data_offset;
  }
  // The row of rank `rank_in_block` within block `block_id`, searching the
  // dense groups from `*group` on (and leaving the group used there).
  RowId select_in_block(uint32_t block_id, uint32_t rank_in_block, size_t* group) const;

  OwnedBytes block_data_;
  RowId num_rows_ = 0;
  RowId num_non_nulls_ = 0;
  std::shared_ptr<const std::vector<BlockMeta>> blocks_;
};

// Selects rows for ascending ranks, walking blocks and dense groups forward
// only. Created before the first block; the index must outlive it. A rank
// smaller than the previous one is not supported (the answer is then wrong).
class OptionalIndexSelectCursor {
 public:
  explicit OptionalIndexSelectCursor(const OptionalIndex& index) : index_(&index) {}

  // The row of `rank`; index.num_rows() when rank >= index.num_non_nulls().
  RowId select(RowId rank) {
    while (rank >= next_block_first_rank_) {
      if (next_block_ >= index_->blocks_->size()) return index_->num_rows_;
      enter_next_block();
    }
    return index_->select_in_block(block_, rank - block_first_rank_, &group_);
  }

 private:
  void enter_next_block() {
    const std::vector<BlockMeta>& blocks = *index_->blocks_;
    block_ = next_block_++;
    block_first_rank_ = blocks[block_].rows_before;
    next_block_first_rank_ = block_first_rank_ + blocks[block_].num_present;
    group_ = 0;
  }

  const OptionalIndex* index_;
  uint32_t next_block_ = 0;
  uint32_t block_ = 0;
  uint64_t block_first_rank_ = 0;
  uint64_t next_block_first_rank_ = 0;
  size_t group_ = 0;
};

inline OptionalIndexSelectCursor OptionalIndex::select_cursor() const {
  return OptionalIndexSelectCursor(*this);
}

inline Result<OptionalIndex, IoError> open_optional_index(OwnedBytes bytes) {
  return OptionalIndex::open(std::move(bytes));
}

template <class Sink>
void OptionalIndex::for_each_present_row(Sink&& sink) const {
  uint64_t next_allowed = 0;  // rows must be strictly increasing
  const std::vector<BlockMeta>& blocks = *blocks_;
  for (uint32_t block_id = 0; block_id < blocks.size(); ++block_id) {
    const BlockMeta& meta = blocks[block_id];
    const uint64_t base = uint64_t{block_id} * ELEMENTS_PER_BLOCK;
    auto emit = [&](uint32_t offset) {
      const uint64_t row = base + offset;
      if (row < next_allowed || row >= num_rows_) return;
      next_allowed = row + 1;
      sink(static_cast<RowId>(row));
    };
    if (meta.num_present == 0) continue;
    if (meta.dense) {
      DenseBlock(block_bytes(meta)).for_each_offset(emit);
    } else {
      const SparseBlock sparse(block_bytes(meta), meta.num_present);
      for (uint32_t i = 0; i < sparse.len(); ++i) emit(sparse.offset_at(i));
    }
  }
}

}  // namespace morvane::column_index
