/*
 * Buffers incoming TermInfos one block of 256 terms at a time. Each full block is flushed into a
 * 39-byte meta record and a bit stream of relative offsets and doc_freqs. serialize() flushes any
 * partial last block, then writes the header, the meta table and the data area, in the layout that
 * TermInfoStore reads. The checks stop the process when the contiguity, u32-length or 56-bit rules
 * are broken.
 */
#include "morvane/termdict/term_info_store_writer.h"

#include <algorithm>
#include <bit>
#include <limits>

#include "morvane/bitpacker/bit_packer.h"
#include "morvane/common/check.h"
#include "morvane/common/little_endian.h"

namespace morvane::termdict {

namespace {

// Zero needs zero bits, and for example 11 needs 4.
uint8_t significant_bits(uint64_t value) {
  return static_cast<uint8_t>(64 - std::countl_zero(value));
}

void put_u32(std::vector<uint8_t>& out, uint32_t value) {
  uint8_t bytes[4];
  store_u32_le(bytes, value);
  out.insert(out.end(), bytes, bytes + 4);
}

void put_u64(std::vector<uint8_t>& out, uint64_t value) {
  uint8_t bytes[8];
  store_u64_le(bytes, value);
  out.insert(out.end(), bytes, bytes + 8);
}

}  // namespace

void TermInfoStoreWriter::write_term_info(const TermInfo& term_info) {
  // Contiguity is checked only inside a block: block_ is empty after each flush, so a new block's
  // first term is not compared with the previous block.
  if (!block_.empty()) {
    const TermInfo& prev = block_.back();
    MORVANE_CHECK(term_info.postings_range.start == prev.postings_range.end &&
                      term_info.positions_range.start == prev.positions_range.end,
                  "assertion failed: term infos of a block are contiguous");
  }
  MORVANE_CHECK(term_info.postings_range.end >= term_info.postings_range.start &&
                    term_info.positions_range.end >= term_info.positions_range.start,
                "assertion failed: range.start <= range.end");
  block_.push_back(term_info);
  ++num_terms_;
  // Flushing at exactly 256 terms keeps every block at most TERM_INFO_BLOCK_LEN long, which the
  // reader's ord / 256 relies on.
  if (block_.size() == TERM_INFO_BLOCK_LEN) flush_block();
}

void TermInfoStoreWriter::flush_block() {
  if (block_.empty()) return;
  const TermInfo& first = block_.front();
  const TermInfo& last = block_.back();
  // Only the first term's lengths are stored in the record, as u32; later terms' lengths come from
  // the offsets.
  const uint64_t postings_len = first.postings_range.end - first.postings_range.start;
  const uint64_t positions_len = first.positions_range.end - first.positions_range.start;
  MORVANE_CHECK(postings_len <= std::numeric_limits<uint32_t>::max() &&
                    positions_len <= std::numeric_limits<uint32_t>::max(),
                "assertion failed: num_bytes <= u32::MAX as usize");
  uint32_t max_doc_freq = 0;
  // This starts at 1 because the first term's doc_freq is stored whole in the meta record.
  for (size_t i = 1; i < block_.size(); ++i)
    max_doc_freq = std::max(max_doc_freq, block_[i].doc_freq);
  const uint8_t doc_freq_bits = significant_bits(max_doc_freq);
  // Each term starts where the previous one ended, so last end minus first start is the largest
  // relative offset in the block, the closing entry's.
  const uint8_t postings_bits =
      significant_bits(last.postings_range.end - first.postings_range.start);
  const uint8_t positions_bits =
      significant_bits(last.positions_range.end - first.positions_range.start);
  MORVANE_CHECK(postings_bits <= 56 && positions_bits <= 56,
                "assertion failed: term info offsets fit in 56 bits");

  // The block's bit data will start at the current end of data_.
  put_u64(meta_, data_.size());
  put_u32(meta_, first.doc_freq);
  put_u64(meta_, first.postings_range.start);
  put_u32(meta_, static_cast<uint32_t>(postings_len));
  put_u64(meta_, first.positions_range.start);
  put_u32(meta_, static_cast<uint32_t>(positions_len));
  meta_.push_back(doc_freq_bits);
  meta_.push_back(postings_bits);
  meta_.push_back(positions_bits);

  bitpacker::BitPacker packer;
  for (size_t i = 1; i < block_.size(); ++i) {
    const TermInfo& info = block_[i];
    // The order postings, positions, doc_freq per entry must match the reads in
    // TermInfoStore::get.
    packer.write(info.postings_range.start - first.postings_range.start, postings_bits, data_);
    packer.write(info.positions_range.start - first.positions_range.start, positions_bits, data_);
    packer.write(info.doc_freq, doc_freq_bits, data_);
  }
  // The closing entry gives the last term its ends; it has no doc_freq.
  packer.write(last.postings_range.end - first.postings_range.start, postings_bits, data_);
  packer.write(last.positions_range.end - first.positions_range.start, positions_bits, data_);
  // After close, the next block's bit data starts at a byte boundary at data_.size().
  packer.close(data_);
  block_.clear();
}

IoResult TermInfoStoreWriter::serialize(Write& writer) {
  // With no terms this writes only the header, with a meta length of 0.
  flush_block();
  std::vector<uint8_t> header;
  put_u64(header, meta_.size());
  put_u64(header, num_terms_);
  MORVANE_TRY(writer.write_all(std::span<const uint8_t>(header)));
  MORVANE_TRY(writer.write_all(std::span<const uint8_t>(meta_)));
  return writer.write_all(std::span<const uint8_t>(data_));
}

}  // namespace morvane::termdict
