// SmallTerm: the fast way a merge carries over a term that is small in every
// sense: fewer than 128 documents in each source, and fewer than 128 live
// documents and 128 live positions over all of them. Such a term has no skip
// data and no bit-packed block on either side, only VInt tails, so its
// documents are read straight from the postings bytes and given their new
// ids, and the position bytes of its live documents, which do not depend on
// document ids, are copied as they are. The result is byte for byte what
// decoding and re-encoding the term would write, without opening a postings
// cursor per source (most terms of a segment are rare, and that per-term
// cost dominated merges).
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
#include "morvane/merger/source_doc_mapping.h"
#include "morvane/postings/inverted_index_serializer.h"

namespace morvane::merger {

class SmallTerm {
 public:
  static constexpr size_t LIMIT = block_codec::COMPRESSION_BLOCK_SIZE;

  // Starts a term of a field recording frequencies and positions as given.
  void reset(bool with_freqs, bool with_positions);

  // Adds the term's postings in one source of `max_doc` documents:
  // `doc_freq` documents, mapped to their new ids by `mapping`. Returns false
  // when the source's count or the live totals reach LIMIT or the bytes are
  // not a tail of exactly that many documents and positions: the term must
  // then take the general path (and the SmallTerm be reset before its next
  // use).
  bool add_source(uint32_t doc_freq, std::span<const uint8_t> postings,
                  std::span<const uint8_t> positions, const SourceDocMapping& mapping,
                  DocId max_doc);

  // Live documents so far; 0 means the term disappears from the merge.
  uint32_t doc_freq() const { return static_cast<uint32_t>(docs_.size()); }
  // Their new ids, and their position VInts in order.
  std::span<const DocId> docs() const { return docs_; }
  std::span<const uint8_t> encoded_positions() const { return positions_; }

  // Writes the term's live documents and their positions into the open term
  // of `serializer`.
  void write(postings::FieldSerializer& serializer) const;

 private:
  bool with_freqs_ = false;
  bool with_positions_ = false;
  std::vector<DocId> docs_;
  std::vector<uint32_t> freqs_;
  uint64_t num_positions_ = 0;
  // The live documents' position VInts, in order.
  std::vector<uint8_t> positions_;
  // One source's documents and frequencies while they are read.
  std::array<DocId, LIMIT> source_docs_{};
  std::array<uint32_t, LIMIT> source_freqs_{};
};

}  // namespace morvane::merger
