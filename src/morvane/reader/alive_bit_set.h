// AliveBitSet: the documents of one segment that are still alive (a set bit
// means alive), read in place from the segment's ".del" file, with the
// number of alive documents counted once when it is opened.
//
// Immutable after construction; shared read-only between threads.
#pragma once

#include <cstdint>

#include "morvane/common/owned_bytes.h"
#include "morvane/common/read_only_bit_set.h"
#include "morvane/common/result.h"
#include "morvane/error/morvane_error.h"
#include "morvane/common/doc_id.h"

namespace morvane {

class AliveBitSet {
 public:
  // Opens the serialized bit set of a segment of `max_doc` documents (u32 LE
  // bound, then u64 LE words; the footer already stripped). Failures
  // (DataCorruption): fewer than 4 bytes, a body that is not whole words, a
  // bound other than max_doc, too few or too many words for it, or a set
  // bit at or beyond max_doc.
  static Result<AliveBitSet, MorvaneError> open(OwnedBytes bytes, uint32_t max_doc);

  // Every document of a segment of `max_doc` documents alive.
  static AliveBitSet all_alive(uint32_t max_doc);

  // The documents alive in both. Requires: the same bound (the program stops
  // otherwise, since both sides come from the caller's own segment).
  static AliveBitSet intersect(const AliveBitSet& left, const AliveBitSet& right);

  bool is_alive(DocId doc) const { return bits_.contains(doc); }
  bool is_deleted(DocId doc) const { return !is_alive(doc); }
  // Number of alive documents.
  uint32_t num_alive_docs() const { return static_cast<uint32_t>(bits_.len()); }
  uint32_t max_value() const { return bits_.max_value(); }
  const ReadOnlyBitSet& bitset() const { return bits_; }

 private:
  explicit AliveBitSet(ReadOnlyBitSet bits) : bits_(std::move(bits)) {}

  ReadOnlyBitSet bits_;
};

}  // namespace morvane
