// SkipReader: walks a term's skip data, one entry per full block, telling
// where each block's bytes are and what they hold without decoding them.
//
// Created on the first block. After the last full block it describes the
// tail block (fewer than 128 VInt-encoded documents, last doc END_DOC); past
// the tail it stays on an empty tail. Entries are read with the bytes they
// were given: a truncated entry or a width above 32 puts the reader on the
// empty tail and records the error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "morvane/common/io_error.h"
#include "morvane/common/owned_bytes.h"
#include "morvane/common/doc_id.h"
#include "morvane/schema/index_record_option.h"

namespace morvane::postings {

struct BitPackedBlockInfo {
  uint8_t doc_num_bits = 0;
  bool strict_delta_encoded = true;
  uint8_t tf_num_bits = 0;
  uint32_t tf_sum = 0;
  uint8_t block_wand_fieldnorm_id = 0;
  uint32_t block_wand_term_freq = 0;
};

class SkipReader {
 public:
  // Entries are 5, 8 or 12 bytes long depending on `skip_info`.
  SkipReader(OwnedBytes skip_data, uint32_t doc_freq, IndexRecordOption skip_info);

  // True while the current block is a full bit-packed block.
  bool is_bitpacked() const { return remaining_docs_ >= 128; }
  const BitPackedBlockInfo& block_info() const { return block_info_; }
  // Documents in the tail block (when !is_bitpacked()).
  uint32_t tail_num_docs() const { return remaining_docs_; }

  // Last doc of the current block (END_DOC for the tail).
  DocId last_doc_in_block() const { return last_doc_in_block_; }
  // Last doc of the previous block, 0 on the first block.
  DocId last_doc_in_previous_block() const { return last_doc_in_previous_block_; }
  bool is_first_block() const { return block_index_ == 0; }
  // Byte offset of the current block within the term's block data.
  uint64_t byte_offset() const { return byte_offset_; }
  // Number of positions before the current block.
  uint64_t position_offset() const { return position_offset_; }

  // Block maxima: field-norm id and term frequency (255 means "255 or more"
  // and reads as the largest u32).
  uint8_t block_max_fieldnorm_id() const { return block_info_.block_wand_fieldnorm_id; }
  uint32_t block_max_term_freq() const { return block_info_.block_wand_term_freq; }

  // Moves to the next block. A no-op on the empty tail.
  void advance();

  // Moves forward (without decoding) to the first block whose last doc is at
  // least `target`. Returns true when it moved.
  bool seek(DocId target);

  const std::optional<IoError>& error() const { return error_; }

 private:
  void read_block_info();
  void fail(IoError error);

  OwnedBytes data_;
  size_t read_offset_ = 0;
  IndexRecordOption skip_info_;
  uint32_t remaining_docs_;
  uint32_t block_index_ = 0;
  DocId last_doc_in_block_ = END_DOC;
  DocId last_doc_in_previous_block_ = 0;
  uint64_t byte_offset_ = 0;
  uint64_t position_offset_ = 0;
  BitPackedBlockInfo block_info_;
  std::optional<IoError> error_;
};

}  // namespace morvane::postings
