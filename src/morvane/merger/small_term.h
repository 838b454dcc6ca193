// SmallTerm: the fast way a merge carries over a term that is small in every
// sense: fewer than 128 documents and fewer than 128 positions over all its
// sources, none of which has deletes. Such a term has no skip data and no
// bit-packed block, only VInt tails, so its documents are read straight from
// the postings bytes and shifted to their new ids, and its position bytes,
// which do not depend on document ids, are copied as they are. The result is
// byte for byte what decoding and re-encoding the term would write, without
// opening a postings cursor per source (most terms of a segment are rare, and
// that per-term cost dominated merges).
//
// Anything unexpected in the bytes (a tail that does not parse to exactly the
// counts the term info gives) makes `add_source` refuse the term, and the
// merge takes its general path, which reports the damage. Single-threaded.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "morvane/block_codec/block_codec.h"
#include "morvane/common/doc_id.h"
#include "morvane/common/result.h"
#include "morvane/postings/inverted_index_serializer.h"

namespace morvane::merger {

class SmallTerm {
 public:
  static constexpr size_t LIMIT = block_codec::COMPRESSION_BLOCK_SIZE;

  // Starts a term of a field recording frequencies and positions as given.
  void reset(bool with_freqs, bool with_positions);

  // Adds the term's postings in one source: `doc_freq` documents (< LIMIT),
  // whose ids move up by `doc_offset` and must lie below `max_doc`.
  // Returns false when the totals reach LIMIT or the bytes are not a tail of
  // exactly that many documents and positions: the term must then take the
  // general path (and the SmallTerm be reset before its next use).
  bool add_source(uint32_t doc_freq, std::span<const uint8_t> postings,
                  std::span<const uint8_t> positions, DocId doc_offset, DocId max_doc);

  uint32_t doc_freq() const { return static_cast<uint32_t>(docs_.size()); }

  // Writes the term's documents and positions into the open term of
  // `serializer`.
  void write(postings::FieldSerializer& serializer) const;

 private:
  bool with_freqs_ = false;
  bool with_positions_ = false;
  std::vector<DocId> docs_;
  std::vector<uint32_t> freqs_;
  uint64_t num_positions_ = 0;
  std::vector<std::span<const uint8_t>> position_tails_;
};

}  // namespace morvane::merger
