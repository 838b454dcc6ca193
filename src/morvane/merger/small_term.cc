/*
 * Reads each source's VInt postings and positions for a small term and keeps the documents the
 * mapping leaves live, with their frequencies and raw position bytes. write then replays them into
 * a serializer. reset starts each term, and add_source accumulates across sources.
 */
#include "morvane/merger/small_term.h"

#include "morvane/common/vint.h"

namespace morvane::merger {

void SmallTerm::reset(bool with_freqs, bool with_positions) {
  with_freqs_ = with_freqs;
  // Positions need frequencies, so with_positions_ implies with_freqs_, and source_freqs_ is
  // filled whenever positions are read.
  with_positions_ = with_freqs && with_positions;
  docs_.clear();
  freqs_.clear();
  num_positions_ = 0;
  positions_.clear();
}

bool SmallTerm::add_source(uint32_t doc_freq, std::span<const uint8_t> postings,
                           std::span<const uint8_t> positions, const SourceDocMapping& mapping,
                           DocId max_doc) {
  if (doc_freq == 0 || doc_freq >= LIMIT) return false;
  const uint8_t* pos = postings.data();
  const uint8_t* end = pos + postings.size();
  // Doc deltas from 0, then as many frequencies.
  DocId doc = 0;
  for (uint32_t i = 0; i < doc_freq; ++i) {
    uint32_t delta = 0;
    pos = decode_vint(pos, end, delta);
    // Rejects a repeated document (a zero delta after the first) and any document at or past
    // max_doc; comparing against max_doc - doc also keeps doc + delta from overflowing.
    if (pos == nullptr || (i > 0 && delta == 0) || delta >= max_doc - doc) return false;
    doc += delta;
    source_docs_[i] = doc;
  }
  for (uint32_t i = 0; i < doc_freq && with_freqs_; ++i) {
    pos = decode_vint(pos, end, source_freqs_[i]);
    if (pos == nullptr || source_freqs_[i] == 0) return false;
  }
  if (pos != end) return false;

  // Positions: no full block (a block count of 0), then one VInt per
  // position, each document's run in document order.
  const uint8_t* p = positions.data();
  const uint8_t* p_end = p + positions.size();
  if (with_positions_) {
    uint32_t num_blocks = 0;
    p = decode_vint(p, p_end, num_blocks);
    if (p == nullptr || num_blocks != 0) return false;
  }
  for (uint32_t i = 0; i < doc_freq; ++i) {
    const uint8_t* run = p;
    if (with_positions_) {
      for (uint32_t k = 0; k < source_freqs_[i]; ++k) {
        uint32_t delta = 0;
        p = decode_vint(p, p_end, delta);
        if (p == nullptr) return false;
      }
    }
    const DocId new_doc = mapping.new_doc_id(source_docs_[i]);
    // A deleted document is dropped, but its position run was already skipped above, so the next
    // document's run still starts at p.
    if (new_doc == END_DOC) continue;
    if (docs_.size() + 1 >= LIMIT) return false;
    docs_.push_back(new_doc);
    if (!with_freqs_) continue;
    freqs_.push_back(source_freqs_[i]);
    if (!with_positions_) continue;
    num_positions_ += source_freqs_[i];
    if (num_positions_ >= LIMIT) return false;
    positions_.insert(positions_.end(), run, p);
  }
  return !with_positions_ || p == p_end;
}

void SmallTerm::write(postings::FieldSerializer& serializer) const {
  for (size_t i = 0; i < docs_.size(); ++i) {
    // Positions go in empty here and are written in bulk afterwards.
    serializer.write_doc(docs_[i], with_freqs_ ? freqs_[i] : 0, {});
  }
  if (with_positions_) serializer.write_encoded_positions(positions_);
}

}  // namespace morvane::merger
