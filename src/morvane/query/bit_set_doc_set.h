// BitSetDocSet: the documents of a bitset over a segment's doc ids (bit d of
// word d / 64) as a cursor. Automaton and term-range weights gather their
// matches into one of these per segment.
//
// Owns the bitset; stands on its first document when fresh. Single owner.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "morvane/common/bit_set.h"
#include "morvane/query/doc_set.h"

namespace morvane::query {

class BitSetDocSet final : public DocSet {
 public:
  explicit BitSetDocSet(BitSet bits);

  DocId advance() override;
  DocId seek(DocId target) override;
  DocId doc() const override { return doc_; }
  // The number of set bits.
  uint32_t size_hint() const override { return size_hint_; }
  // Word by word with popcounts, from the current document on.
  uint32_t count(const ReadOnlyBitSet& alive) override;
  uint32_t count_including_deleted() override;

 private:
  // Takes the lowest bit of the remaining ones, moving on to the next
  // non-zero word when the current one is used up.
  DocId next_set_bit() {
    const std::span<const uint64_t> words = bits_.words();
    while (remaining_ == 0) {
      if (++word_ >= words.size()) {
        word_ = words.size();
        return doc_ = END_DOC;
      }
      remaining_ = words[word_];
    }
    const uint32_t bit = static_cast<uint32_t>(std::countr_zero(remaining_));
    remaining_ &= remaining_ - 1;
    return doc_ = static_cast<DocId>(word_ * 64 + bit);
  }

  BitSet bits_;
  size_t word_ = 0;
  uint64_t remaining_ = 0;
  DocId doc_ = END_DOC;
  uint32_t size_hint_;
};

}  // namespace morvane::query
