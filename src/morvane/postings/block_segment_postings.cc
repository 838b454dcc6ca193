/*
 * Reads a term's postings block by block. open() splits off the skip data when the term has at
 * least one full block, picks how frequencies are read, and loads the first block. Every block
 * change goes through load_block(), which bumps block_generation_ and calls
 * decode_current_block(); a failure goes to end_with_error(), which turns the postings into an
 * exhausted one and keeps the first error. A bit-packed block's frequency bytes are only checked
 * at load and noted in pending_freqs_; decode_freqs_now() unpacks them on the first freqs() or
 * freq() call.
 */
#include "morvane/postings/block_segment_postings.h"

#include <algorithm>

#include "morvane/common/check.h"
#include "morvane/common/vint.h"

namespace morvane::postings {

using block_codec::COMPRESSION_BLOCK_SIZE;

namespace {

// The skip entries' option: terms stored without frequencies in a field with
// frequencies have 5-byte entries, recognisable by the skip data's length.
IndexRecordOption skip_option(IndexRecordOption record_option, size_t skip_len,
                              uint32_t doc_freq) {
  // Frequency terms get at least 8 skip bytes per full block, so less means the 5-byte entries of
  // a term stored without frequencies. For example, doc_freq 300 gives 2 full blocks: skip_len 10
  // selects Basic, while skip_len 16 keeps the field's option.
  const uint64_t full_blocks = doc_freq / COMPRESSION_BLOCK_SIZE;
  if (has_freq(record_option) && skip_len < 8 * full_blocks) return IndexRecordOption::Basic;
  return record_option;
}

FreqReadingOption reading_option(IndexRecordOption stored, IndexRecordOption requested) {
  // NoFreq when nothing is stored, SkipFreq when frequencies are stored but the downgraded request
  // does not want them, ReadFreq otherwise.
  if (!has_freq(stored)) return FreqReadingOption::NoFreq;
  if (!has_freq(requested)) return FreqReadingOption::SkipFreq;
  return FreqReadingOption::ReadFreq;
}

}  // namespace

BlockSegmentPostings::BlockSegmentPostings(uint32_t doc_freq, OwnedBytes data,
                                           SkipReader skip_reader,
                                           FreqReadingOption freq_reading_option)
    : doc_freq_(doc_freq),
      data_(std::move(data)),
      skip_reader_(std::move(skip_reader)),
      freq_reading_option_(freq_reading_option) {
  std::span<uint32_t, COMPRESSION_BLOCK_SIZE> docs = doc_decoder_.output_mut();
  // Doc slots start at END_DOC so an unloaded or empty postings reads as exhausted; frequency
  // slots start at 1 so postings that never read frequencies report 1.
  std::fill(docs.begin(), docs.end(), END_DOC);
  std::span<uint32_t, COMPRESSION_BLOCK_SIZE> freqs = freq_decoder_.output_mut();
  std::fill(freqs.begin(), freqs.end(), 1u);
}

Result<BlockSegmentPostings, IoError> BlockSegmentPostings::open(uint32_t doc_freq,
                                                                 OwnedBytes data,
                                                                 IndexRecordOption record_option,
                                                                 IndexRecordOption requested) {
  OwnedBytes skip_data;
  // Only terms with a full block (128 docs) carry a skip-length VInt and skip data; smaller terms
  // start directly with their tail block.
  if (doc_freq >= COMPRESSION_BLOCK_SIZE) {
    ByteReader reader = data.reader();
    uint64_t skip_len = 0;
    if (!read_vint(reader, skip_len)) return Err(vint_end_of_buffer_error());
    if (skip_len > reader.len()) return Err(IoError::unexpected_eof());
    // The header is the VInt's own size, found from what the reader consumed; e.g. a 1-byte VInt
    // holding 16 gives skip data [1, 17) and block data from byte 17.
    const size_t header_len = data.len() - reader.len();
    skip_data = data.slice({header_len, header_len + skip_len});
    data = data.slice({header_len + skip_len, data.len()});
  }
  const IndexRecordOption stored = skip_option(record_option, skip_data.len(), doc_freq);
  SkipReader skip_reader(std::move(skip_data), doc_freq, stored);
  BlockSegmentPostings postings(doc_freq, std::move(data), std::move(skip_reader),
                                reading_option(stored, downgrade(record_option, requested)));
  // A damaged first block makes open() fail instead of returning an exhausted postings.
  postings.load_block();
  if (auto error = postings.error()) return Err(*error);
  return postings;
}

BlockSegmentPostings BlockSegmentPostings::empty() {
  BlockSegmentPostings postings(0, OwnedBytes(), SkipReader(OwnedBytes(), 0,
                                                            IndexRecordOption::Basic),
                                FreqReadingOption::NoFreq);
  // Marked loaded so load_block() never decodes the empty data; the slots stay END_DOC from the
  // constructor and block_len_ stays 0.
  postings.block_loaded_ = true;
  return postings;
}

std::optional<IoError> BlockSegmentPostings::error() const {
  if (error_) return error_;
  return skip_reader_.error();
}

void BlockSegmentPostings::decode_freqs_now() const {
  // The pending state is cleared before decoding, so later reads do not unpack the same bytes
  // again.
  const PendingFreqs pending = *pending_freqs_;
  pending_freqs_.reset();
  const Result<size_t, IoError> decoded = freq_decoder_.uncompress_block_unsorted(
      data_.as_slice().subspan(pending.offset), pending.num_bits);
  MORVANE_CHECK(decoded.has_value(), "assertion failed: frequencies checked at load decode");
  // Strictly delta-encoded blocks store each frequency minus one.
  if (pending.plus_one) {
    for (uint32_t& tf : freq_decoder_.output_mut()) tf += 1;
  }
}

void BlockSegmentPostings::end_with_error(IoError error) {
  pending_freqs_.reset();
  // Only the first error is kept; all doc slots become END_DOC and block_len_ 0, so callers see
  // the postings as ended.
  if (!error_) error_ = std::move(error);
  std::span<uint32_t, COMPRESSION_BLOCK_SIZE> docs = doc_decoder_.output_mut();
  std::fill(docs.begin(), docs.end(), END_DOC);
  block_len_ = 0;
}

void BlockSegmentPostings::advance() {
  skip_reader_.advance();
  block_loaded_ = false;
  load_block();
}

void BlockSegmentPostings::seek(DocId target) {
  // The block is marked stale only if the skip reader moved; otherwise load_block() returns at
  // once, unless a shallow_seek left the block unloaded.
  if (skip_reader_.seek(target)) block_loaded_ = false;
  load_block();
}

void BlockSegmentPostings::load_block() {
  if (block_loaded_) return;
  block_loaded_ = true;
  // The generation changes before the error check, so callers notice a block change even after a
  // failure.
  ++block_generation_;
  if (error_) return;
  if (IoResult decoded = decode_current_block(); !decoded) end_with_error(decoded.error());
}

IoResult BlockSegmentPostings::decode_current_block() {
  // Drops the previous block's pending frequencies so they are never unpacked into this block's
  // slots.
  pending_freqs_.reset();
  if (skip_reader_.error()) return Err(*skip_reader_.error());
  const uint64_t offset = skip_reader_.byte_offset();
  // The subspan below needs the offset to lie within the data.
  if (offset > data_.len()) return Err(IoError::unexpected_eof());
  std::span<const uint8_t> bytes = data_.as_slice().subspan(offset);

  if (skip_reader_.is_bitpacked()) {
    const BitPackedBlockInfo& info = skip_reader_.block_info();
    Result<size_t, IoError> consumed = size_t{0};
    if (info.strict_delta_encoded) {
      // In strict delta coding the first block has no previous document to count from; later
      // blocks count from the previous block's last doc.
      const std::optional<uint32_t> previous =
          skip_reader_.is_first_block()
              ? std::nullopt
              : std::optional<uint32_t>(skip_reader_.last_doc_in_previous_block());
      consumed = doc_decoder_.uncompress_block_strictly_sorted(bytes, previous, info.doc_num_bits);
    } else {
      consumed = doc_decoder_.uncompress_block_sorted(
          bytes, skip_reader_.last_doc_in_previous_block(), info.doc_num_bits);
    }
    if (!consumed) return Err(std::move(consumed).error());
    // The frequency bytes, which follow the doc bytes just consumed, are checked now so that the
    // deferred decode cannot fail. Under SkipFreq and NoFreq they are never touched.
    if (freq_reading_option_ == FreqReadingOption::ReadFreq) {
      MORVANE_TRY(freq_decoder_.check(bytes.subspan(*consumed), info.tf_num_bits));
      pending_freqs_ = PendingFreqs{offset + *consumed, info.tf_num_bits, info.strict_delta_encoded};
    }
    block_len_ = COMPRESSION_BLOCK_SIZE;
    return Ok();
  }

  // Tail block: VInt deltas, then (if stored and requested) VInt frequencies,
  // each at most 5 bytes (32-bit values).
  const uint32_t num_docs = skip_reader_.tail_num_docs();
  const uint8_t* pos = bytes.data();
  const uint8_t* const end = pos + bytes.size();
  std::span<uint32_t, COMPRESSION_BLOCK_SIZE> docs = doc_decoder_.output_mut();
  // Deltas add up from the previous block's last doc; e.g. a base of 300 with deltas 2 and 5 gives
  // 302 and 307.
  uint32_t doc = skip_reader_.last_doc_in_previous_block();
  for (uint32_t i = 0; i < num_docs; ++i) {
    uint32_t delta = 0;
    pos = decode_vint(pos, end, delta);
    if (pos == nullptr) [[unlikely]]
      return Err(vint_end_of_buffer_error());
    doc += delta;
    docs[i] = doc;
  }
  // Slots past the tail's documents hold END_DOC so that searches inside the block stop there.
  std::fill(docs.begin() + num_docs, docs.end(), END_DOC);
  // If the bytes end right after the deltas, no frequencies are stored, and the frequency slots
  // keep what they held.
  if (freq_reading_option_ == FreqReadingOption::ReadFreq && pos != end) {
    std::span<uint32_t, COMPRESSION_BLOCK_SIZE> freqs = freq_decoder_.output_mut();
    for (uint32_t i = 0; i < num_docs; ++i) {
      pos = decode_vint(pos, end, freqs[i]);
      if (pos == nullptr) [[unlikely]]
        return Err(vint_end_of_buffer_error());
    }
  }
  block_len_ = num_docs;
  return Ok();
}

}  // namespace morvane::postings
