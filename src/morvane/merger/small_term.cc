#include "morvane/merger/small_term.h"

#include "morvane/common/vint.h"

namespace morvane::merger {

void SmallTerm::reset(bool with_freqs, bool with_positions) {
  with_freqs_ = with_freqs;
  with_positions_ = with_freqs && with_positions;
  docs_.clear();
  freqs_.clear();
  num_positions_ = 0;
  position_tails_.clear();
}

bool SmallTerm::add_source(uint32_t doc_freq, std::span<const uint8_t> postings,
                           std::span<const uint8_t> positions, DocId doc_offset, DocId max_doc) {
  if (doc_freq == 0 || docs_.size() + doc_freq >= LIMIT) return false;
  const uint8_t* pos = postings.data();
  const uint8_t* end = pos + postings.size();
  // Doc deltas from 0, then as many frequencies.
  DocId doc = 0;
  for (uint32_t i = 0; i < doc_freq; ++i) {
    uint32_t delta = 0;
    pos = decode_vint(pos, end, delta);
    if (pos == nullptr) return false;
    if ((i > 0 && delta == 0) || delta >= max_doc - doc) return false;
    doc += delta;
    docs_.push_back(doc_offset + doc);
  }
  uint64_t source_positions = 0;
  if (with_freqs_) {
    for (uint32_t i = 0; i < doc_freq; ++i) {
      uint32_t freq = 0;
      pos = decode_vint(pos, end, freq);
      if (pos == nullptr || freq == 0) return false;
      source_positions += freq;
      freqs_.push_back(freq);
    }
  }
  if (pos != end) return false;
  if (with_positions_) {
    num_positions_ += source_positions;
    if (num_positions_ >= LIMIT) return false;
    // No full block (a block count of 0), then exactly one VInt per position.
    const uint8_t* p = positions.data();
    const uint8_t* p_end = p + positions.size();
    uint32_t num_blocks = 0;
    p = decode_vint(p, p_end, num_blocks);
    if (p == nullptr || num_blocks != 0) return false;
    const uint8_t* tail = p;
    for (uint64_t i = 0; i < source_positions; ++i) {
      uint32_t delta = 0;
      p = decode_vint(p, p_end, delta);
      if (p == nullptr) return false;
    }
    if (p != p_end) return false;
    position_tails_.emplace_back(tail, p_end);
  }
  return true;
}

void SmallTerm::write(postings::FieldSerializer& serializer) const {
  for (size_t i = 0; i < docs_.size(); ++i) {
    serializer.write_doc(docs_[i], with_freqs_ ? freqs_[i] : 0, {});
  }
  for (std::span<const uint8_t> tail : position_tails_) serializer.write_encoded_positions(tail);
}

}  // namespace morvane::merger
