// TermInfoStoreWriter: collects the TermInfos of one field in term-ordinal
// order and serializes them as the term info store.
//
// Byte layout (fixed-width integers little-endian):
//   u64  M, byte length of the block-meta table
//   u64  number of terms
//   M bytes: one 39-byte record per block of 256 terms:
//     u64  offset of the block's bit data within the data area
//     the block's first TermInfo in full:
//       u32 doc_freq, u64 postings start, u32 postings length,
//       u64 positions start, u32 positions length
//     u8   doc_freq bits, u8 postings-offset bits, u8 positions-offset bits
//   data area: per block, one little-endian bit stream (BitPacker layout)
//     holding, for each term after the first (0 to 255 of them): postings
//     start - first postings start, positions start - first positions start,
//     doc_freq; then a closing entry with the last term's postings end and
//     positions end in the same relative form (no doc_freq). A term's end
//     offsets are the next entry's starts. The stream ends at its last used
//     byte.
//   Widths: offset bits = significant bits of (last end - first start) of
//   the block; doc_freq bits = significant bits of the largest doc_freq of
//   terms 1..255 of the block; each at most 56.
//
// Requires of the TermInfos: within a block, each term's ranges start where
// the previous term's end (postings and positions are written back to back);
// the first term's postings and positions lengths fit in u32. Violations stop
// the process. Single owner; not thread-safe.
#pragma once

#include <cstdint>
#include <vector>

#include "morvane/common/write.h"
#include "morvane/termdict/term_info.h"

namespace morvane::termdict {

inline constexpr uint64_t TERM_INFO_BLOCK_LEN = 256;
inline constexpr uint64_t TERM_INFO_BLOCK_META_LEN = 39;

class TermInfoStoreWriter {
 public:
  TermInfoStoreWriter() = default;

  // Appends the TermInfo of the next ordinal.
  void write_term_info(const TermInfo& term_info);

  uint64_t num_terms() const { return num_terms_; }

  // Writes the whole store. Call once, after the last write_term_info.
  // Failures: the writer's.
  IoResult serialize(Write& writer);

 private:
  void flush_block();

  std::vector<TermInfo> block_;
  std::vector<uint8_t> meta_;
  std::vector<uint8_t> data_;
  uint64_t num_terms_ = 0;
};

}  // namespace morvane::termdict
