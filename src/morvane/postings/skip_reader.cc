/*
 * Walks a term's skip entries in order, keeping for the current block its last doc, its byte
 * offset, and the count of positions before it. remaining_docs_ starts at doc_freq and drops by
 * 128 per full block; once it falls below 128 the reader is on the tail, whose last doc is
 * END_DOC. Any damaged entry goes through fail, which records the first error and puts the reader
 * on an empty tail.
 */
#include "morvane/postings/skip_reader.h"

#include <limits>

#include "morvane/block_codec/block_codec.h"
#include "morvane/common/little_endian.h"
#include "morvane/postings/skip_serializer.h"

namespace morvane::postings {

using block_codec::COMPRESSION_BLOCK_SIZE;

SkipReader::SkipReader(OwnedBytes skip_data, uint32_t doc_freq, IndexRecordOption skip_info)
    : data_(std::move(skip_data)), skip_info_(skip_info), remaining_docs_(doc_freq) {
  if (is_bitpacked()) read_block_info();
}

void SkipReader::fail(IoError error) {
  // Only the first error is kept; zero remaining docs turns advance into a no-op.
  if (!error_) error_ = std::move(error);
  remaining_docs_ = 0;
  last_doc_in_block_ = END_DOC;
  block_info_ = BitPackedBlockInfo{};
}

void SkipReader::read_block_info() {
  // Basic entries hold the doc and width (5 bytes); with frequencies, add the tf width and block
  // maxima (8); with positions, add the u32 frequency sum (12).
  const size_t entry_len = skip_info_ == IndexRecordOption::Basic               ? 5
                           : skip_info_ == IndexRecordOption::WithFreqs         ? 8
                                                                                : 12;
  // Checked before any byte of the entry is read.
  if (data_.len() - read_offset_ < entry_len) {
    fail(IoError::unexpected_eof());
    return;
  }
  const uint8_t* entry = data_.data() + read_offset_;
  read_offset_ += entry_len;
  last_doc_in_block_ = load_u32_le(entry);
  BitPackedBlockInfo info;
  info.doc_num_bits = entry[4] & DOC_NUM_BITS_MASK;
  info.strict_delta_encoded = (entry[4] & STRICT_DELTA_FLAG) != 0;
  size_t at = 5;
  if (has_freq(skip_info_)) {
    info.tf_num_bits = entry[at++];
    if (has_positions(skip_info_)) {
      info.tf_sum = load_u32_le(entry + at);
      at += 4;
    }
    info.block_wand_fieldnorm_id = entry[at++];
    const uint8_t tf = entry[at];
    // The writer caps at 255, so 255 is read as the largest u32, an upper bound.
    info.block_wand_term_freq = tf == 255 ? std::numeric_limits<uint32_t>::max() : tf;
  }
  // Widths are checked before compressed_block_size uses them to move byte_offset_.
  if (info.doc_num_bits > block_codec::MAX_NUM_BITS) {
    fail(block_codec::invalid_bit_width_error(info.doc_num_bits));
    return;
  }
  if (info.tf_num_bits > block_codec::MAX_NUM_BITS) {
    fail(block_codec::invalid_bit_width_error(info.tf_num_bits));
    return;
  }
  block_info_ = info;
}

void SkipReader::advance() {
  if (remaining_docs_ == 0) return;
  if (is_bitpacked()) {
    // The doc block and the frequency block lie back to back; without frequencies tf_num_bits
    // stays 0.
    byte_offset_ += block_codec::compressed_block_size(block_info_.doc_num_bits) +
                    block_codec::compressed_block_size(block_info_.tf_num_bits);
    position_offset_ += block_info_.tf_sum;
    // Example: doc_freq 300 gives 300, then 172, then 44, and the tail holds 44 docs.
    remaining_docs_ -= COMPRESSION_BLOCK_SIZE;
  } else {
    // Past the tail the reader stays on an empty tail.
    remaining_docs_ = 0;
  }
  ++block_index_;
  last_doc_in_previous_block_ = last_doc_in_block_;
  if (is_bitpacked()) {
    read_block_info();
  } else {
    last_doc_in_block_ = END_DOC;
    block_info_ = BitPackedBlockInfo{};
  }
}

bool SkipReader::seek(DocId target) {
  bool moved = false;
  // The loop ends on the tail, since its last doc is END_DOC.
  while (last_doc_in_block_ < target && remaining_docs_ > 0) {
    advance();
    moved = true;
  }
  return moved;
}

}  // namespace morvane::postings
