/*
 * Appends one skip entry's fields in the order the reader expects: write_doc, then, for terms with
 * frequencies, write_term_freq, write_total_term_freq (with positions only), and
 * write_blockwand_max.
 */
#include "morvane/postings/skip_serializer.h"

#include <algorithm>

#include "morvane/common/little_endian.h"

namespace morvane::postings {

void SkipSerializer::write_doc(uint32_t last_doc, uint8_t doc_num_bits) {
  uint8_t bytes[4];
  store_u32_le(bytes, last_doc);
  buffer_.insert(buffer_.end(), bytes, bytes + 4);
  // The doc width shares the byte with the strict flag, so it must fit in the low six bits.
  buffer_.push_back(static_cast<uint8_t>(doc_num_bits | STRICT_DELTA_FLAG));
}

void SkipSerializer::write_total_term_freq(uint32_t tf_sum) {
  uint8_t bytes[4];
  store_u32_le(bytes, tf_sum);
  buffer_.insert(buffer_.end(), bytes, bytes + 4);
}

void SkipSerializer::write_blockwand_max(uint8_t fieldnorm_id, uint32_t term_freq) {
  buffer_.push_back(fieldnorm_id);
  // Frequencies above 255 are stored as 255; the reader turns 255 into the largest u32.
  buffer_.push_back(static_cast<uint8_t>(std::min<uint32_t>(term_freq, 255)));
}

}  // namespace morvane::postings
