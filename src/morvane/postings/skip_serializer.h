// SkipSerializer: builds the skip data of one term, one entry per full block
// of 128 documents.
//
// Entry layout (little-endian), by the field's record option:
//   u32  last doc id of the block                         all
//   u8   doc bit width (bits 0-5) | strict flag 0x40      all
//   u8   term-frequency bit width                         freq, position
//   u32  sum of the block's term frequencies              position
//   u8   block-max field-norm id                          freq, position
//   u8   block-max term frequency, capped at 255          freq, position
// So 5, 8 or 12 bytes. The writer always sets the strict flag: doc ids are
// stored as deltas minus one and term frequencies minus one.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace morvane::postings {

inline constexpr uint8_t STRICT_DELTA_FLAG = 0x40;
inline constexpr uint8_t DOC_NUM_BITS_MASK = 0x3F;

class SkipSerializer {
 public:
  void write_doc(uint32_t last_doc, uint8_t doc_num_bits);
  void write_term_freq(uint8_t tf_num_bits) { buffer_.push_back(tf_num_bits); }
  void write_total_term_freq(uint32_t tf_sum);
  void write_blockwand_max(uint8_t fieldnorm_id, uint32_t term_freq);

  std::span<const uint8_t> data() const { return buffer_; }
  void clear() { buffer_.clear(); }

 private:
  std::vector<uint8_t> buffer_;
};

}  // namespace morvane::postings
