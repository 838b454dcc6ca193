// SegmentPostings: a document cursor over one term's postings in one
// segment, with term frequencies and positions.
//
// Created on the term's first document (END_DOC when it has none); after the
// last document it stays on END_DOC. seek() skips whole blocks through the
// skip data and searches inside a block without branches. Damaged postings
// end the cursor early (END_DOC) and error() says why; they never make it
// read outside its bytes. Single owner.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "morvane/common/doc_id.h"
#include "morvane/common/io_error.h"
#include "morvane/common/owned_bytes.h"
#include "morvane/common/result.h"
#include "morvane/common/write.h"
#include "morvane/postings/block_segment_postings.h"
#include "morvane/postings/position_reader.h"
#include "morvane/schema/index_record_option.h"
#include "morvane/termdict/term_info.h"

namespace morvane::postings {

class SegmentPostings {
 public:
  SegmentPostings(BlockSegmentPostings block_cursor, std::optional<PositionReader> position_reader)
      : block_cursor_(std::move(block_cursor)), position_reader_(std::move(position_reader)) {}

  // A cursor without documents: doc() is END_DOC.
  static SegmentPostings empty();

  // Opens the postings of `term_info` from the field's postings section
  // (after its u64 header) and positions section. Positions are read only
  // when both the field and `requested` record them. Failures: ranges
  // outside the sections, or damaged first bytes.
  static Result<SegmentPostings, IoError> open(const termdict::TermInfo& term_info,
                                               const OwnedBytes& postings_section,
                                               const OwnedBytes& positions_section,
                                               IndexRecordOption record_option,
                                               IndexRecordOption requested);

  DocId doc() const { return block_cursor_.doc(cur_); }

  // Moves to the next document and returns it (END_DOC at the end).
  DocId advance() {
    if (cur_ + 1 == block_codec::COMPRESSION_BLOCK_SIZE) {
      cur_ = 0;
      block_cursor_.advance();
    } else {
      ++cur_;
    }
    return doc();
  }

  // Moves to the first document >= target and returns it (END_DOC when
  // none). A target at or below the current document leaves the cursor
  // where it is.
  DocId seek(DocId target);

  // Moves the skip data to the block holding `target` (the first block whose
  // last doc is at least `target`) without decoding it. doc() and
  // term_freq() still describe the current document; the next seek() with
  // a target above doc() decodes the block the skip data stands on, so
  // documents of the blocks passed over are not visited.
  void shallow_seek(DocId target) { block_cursor_.shallow_seek(target); }

  // The slot of the current document in the loaded block.
  size_t index_in_block() const { return cur_; }

  // The term frequency of the current document (1 when not recorded).
  uint32_t term_freq() const { return block_cursor_.freq(cur_); }

  // Document frequency of the term.
  uint32_t size_hint() const { return block_cursor_.doc_freq(); }
  uint32_t doc_freq() const { return block_cursor_.doc_freq(); }

  // The positions of the current document plus `offset`, in increasing
  // order, into `output` (emptied when positions are not recorded).
  // Failures: damaged position bytes. The position offset of the document
  // is kept from one call to the next within a block, so reading the
  // positions of every document of a block sums its frequencies once.
  IoResult positions_with_offset(uint32_t offset, std::vector<uint32_t>& output);
  IoResult positions(std::vector<uint32_t>& output) { return positions_with_offset(0, output); }

  // Block maxima of the block holding the current document.
  const BlockSegmentPostings& block_cursor() const { return block_cursor_; }

  std::optional<IoError> error() const { return block_cursor_.error(); }

 private:
  BlockSegmentPostings block_cursor_;
  std::optional<PositionReader> position_reader_;
  size_t cur_ = 0;
  // Running position offset within the block of generation
  // `positions_block_generation_`: the frequencies of its slots before
  // `positions_slot_` add up to `positions_in_block_`.
  uint64_t positions_block_generation_ = UINT64_MAX;
  size_t positions_slot_ = 0;
  uint64_t positions_in_block_ = 0;
};

}  // namespace morvane::postings
