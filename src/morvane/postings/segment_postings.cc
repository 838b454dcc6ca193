#include "morvane/postings/segment_postings.h"

namespace morvane::postings {

using block_codec::COMPRESSION_BLOCK_SIZE;

namespace {

// Index of the first slot holding a doc >= target (128 when none): a
// binary search of fixed depth whose steps compile to conditional moves.
size_t search_in_block(const std::array<uint32_t, COMPRESSION_BLOCK_SIZE>& docs, DocId target) {
  size_t start = 0;
  for (size_t step : {64, 32, 16, 8, 4, 2, 1}) {
    start += docs[start + step - 1] < target ? step : 0;
  }
  return start;
}

Result<OwnedBytes, IoError> checked_slice(const OwnedBytes& section, ByteRange range) {
  if (range.start > range.end || range.end > section.len()) {
    return Err(IoError::invalid_data("term range beyond its section"));
  }
  return section.slice(range);
}

}  // namespace

SegmentPostings SegmentPostings::empty() {
  return SegmentPostings(BlockSegmentPostings::empty(), std::nullopt);
}

Result<SegmentPostings, IoError> SegmentPostings::open(const termdict::TermInfo& term_info,
                                                       const OwnedBytes& postings_section,
                                                       const OwnedBytes& positions_section,
                                                       IndexRecordOption record_option,
                                                       IndexRecordOption requested) {
  MORVANE_ASSIGN_OR_RETURN(OwnedBytes postings,
                           checked_slice(postings_section, term_info.postings_range));
  MORVANE_ASSIGN_OR_RETURN(BlockSegmentPostings block_cursor,
                           BlockSegmentPostings::open(term_info.doc_freq, std::move(postings),
                                                      record_option, requested));
  std::optional<PositionReader> position_reader;
  if (has_positions(record_option) && has_positions(requested) &&
      block_cursor.freq_reading_option() == FreqReadingOption::ReadFreq) {
    MORVANE_ASSIGN_OR_RETURN(OwnedBytes positions,
                             checked_slice(positions_section, term_info.positions_range));
    MORVANE_ASSIGN_OR_RETURN(PositionReader reader, PositionReader::open(std::move(positions)));
    position_reader.emplace(std::move(reader));
  }
  return SegmentPostings(std::move(block_cursor), std::move(position_reader));
}

DocId SegmentPostings::seek(DocId target) {
  if (doc() >= target) return doc();
  block_cursor_.seek(target);
  // The block's docs are sorted and its tail slots hold END_DOC, so the
  // search always lands inside the block.
  const size_t slot = search_in_block(block_cursor_.docs(), target);
  cur_ = slot < COMPRESSION_BLOCK_SIZE ? slot : COMPRESSION_BLOCK_SIZE - 1;
  return doc();
}

IoResult SegmentPostings::positions_with_offset(uint32_t offset, std::vector<uint32_t>& output) {
  output.clear();
  if (!position_reader_ || doc() == END_DOC) return Ok();
  if (positions_block_generation_ != block_cursor_.block_generation() || positions_slot_ > cur_) {
    positions_block_generation_ = block_cursor_.block_generation();
    positions_slot_ = 0;
    positions_in_block_ = 0;
  }
  if (positions_slot_ < cur_) {
    // A plain sum over the array (no member written in the loop), which the
    // compiler vectorises: a sparse reader skips most of a block at once.
    const std::array<uint32_t, COMPRESSION_BLOCK_SIZE>& freqs = block_cursor_.freqs();
    uint64_t sum = 0;
    for (size_t slot = positions_slot_; slot < cur_; ++slot) sum += freqs[slot];
    positions_in_block_ += sum;
    positions_slot_ = cur_;
  }
  const uint64_t position_offset = block_cursor_.position_offset() + positions_in_block_;
  const uint32_t term_freq = this->term_freq();
  // A damaged frequency must not size the buffer beyond what the bytes hold.
  if (position_offset + term_freq > position_reader_->max_num_positions()) {
    return Err(IoError::invalid_data("position offset beyond the term's positions"));
  }
  output.resize(term_freq);
  MORVANE_TRY(position_reader_->read(position_offset, output));
  uint32_t position = offset;
  for (uint32_t& value : output) {
    position += value;
    value = position;
  }
  return Ok();
}

}  // namespace morvane::postings
