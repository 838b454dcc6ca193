// BlockSegmentPostings: a term's postings read block by block (128 docs and
// their term frequencies at a time), skipping blocks through the skip data
// without decoding them.
//
// Created with its first block loaded. Tail slots beyond the term's documents
// hold END_DOC, so searches inside a block stop there; past the last block
// every slot is END_DOC. The frequency buffer starts at 1 and is only
// written when frequencies are read, so postings read without frequencies
// report 1 for every document.
//
// Damaged bytes never make it read outside its slice: an undecodable block
// ends the postings (every slot END_DOC) and error() tells why. Single owner.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "morvane/block_codec/block_codec.h"
#include "morvane/common/io_error.h"
#include "morvane/common/owned_bytes.h"
#include "morvane/common/result.h"
#include "morvane/common/write.h"
#include "morvane/common/doc_id.h"
#include "morvane/postings/skip_reader.h"
#include "morvane/schema/index_record_option.h"

namespace morvane::postings {

// How term frequencies stored in the block data are handled.
enum class FreqReadingOption { NoFreq, SkipFreq, ReadFreq };

class BlockSegmentPostings {
 public:
  // Opens the postings of a term found in `doc_freq` documents; `data` is the
  // term's postings range. `record_option` is the field's, `requested` what
  // the caller needs. Failures: a damaged skip-length VInt ("Reach end of
  // buffer while reading VInt") or a skip length beyond the data
  // (UnexpectedEof); a damaged first block.
  static Result<BlockSegmentPostings, IoError> open(uint32_t doc_freq, OwnedBytes data,
                                                    IndexRecordOption record_option,
                                                    IndexRecordOption requested);
  // Postings without any document.
  static BlockSegmentPostings empty();

  uint32_t doc_freq() const { return doc_freq_; }
  FreqReadingOption freq_reading_option() const { return freq_reading_option_; }

  // The loaded block: 128 slots.
  const std::array<uint32_t, block_codec::COMPRESSION_BLOCK_SIZE>& docs() const {
    return doc_decoder_.output_array();
  }
  const std::array<uint32_t, block_codec::COMPRESSION_BLOCK_SIZE>& freqs() const {
    decode_pending_freqs();
    return freq_decoder_.output_array();
  }
  DocId doc(size_t idx) const { return doc_decoder_.output(idx); }
  uint32_t freq(size_t idx) const {
    decode_pending_freqs();
    return freq_decoder_.output(idx);
  }
  // Number of real documents in the loaded block (0 once exhausted).
  size_t block_len() const { return block_len_; }

  // Moves to the next block and loads it.
  void advance();
  // Moves to the first block whose last doc is at least `target` and makes
  // sure it is loaded.
  void seek(DocId target);
  // Loads the current block if it is not loaded yet.
  void load_block();
  // Moves the skip data to the first block whose last doc is at least
  // `target` without decoding it; the loaded arrays keep the previous
  // block's documents until load_block().
  void shallow_seek(DocId target) {
    if (skip_reader_.seek(target)) block_loaded_ = false;
  }
  // Whether the arrays hold the block the skip data stands on.
  bool block_is_loaded() const { return block_loaded_; }

  const SkipReader& skip_reader() const { return skip_reader_; }
  // Positions before the current block.
  uint64_t position_offset() const { return skip_reader_.position_offset(); }
  // Changes whenever another block is loaded (also an empty or failed one),
  // so that a caller can tell whether what it derived from docs() and
  // freqs() still holds.
  uint64_t block_generation() const { return block_generation_; }

  // The first damage met while reading, if any.
  std::optional<IoError> error() const;

 private:
  BlockSegmentPostings(uint32_t doc_freq, OwnedBytes data, SkipReader skip_reader,
                       FreqReadingOption freq_reading_option);
  IoResult decode_current_block();
  void end_with_error(IoError error);
  // A seek passes through many blocks whose frequencies nobody reads: a
  // bit-packed block's frequencies are decoded when first read. Their
  // bytes were checked when the block was loaded, so this cannot fail.
  void decode_pending_freqs() const {
    if (pending_freqs_) [[unlikely]]
      decode_freqs_now();
  }
  void decode_freqs_now() const;

  // The loaded block's frequencies, not decoded yet.
  struct PendingFreqs {
    size_t offset;      // in data_
    uint8_t num_bits;
    bool plus_one;      // stored minus one (strictly delta-encoded blocks)
  };

  uint32_t doc_freq_;
  OwnedBytes data_;
  SkipReader skip_reader_;
  FreqReadingOption freq_reading_option_;
  block_codec::BlockDecoder doc_decoder_;
  mutable block_codec::BlockDecoder freq_decoder_;
  mutable std::optional<PendingFreqs> pending_freqs_;
  size_t block_len_ = 0;
  bool block_loaded_ = false;
  uint64_t block_generation_ = 0;
  std::optional<IoError> error_;
};

}  // namespace morvane::postings
