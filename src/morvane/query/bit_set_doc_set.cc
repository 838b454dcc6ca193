/*
 * A cursor over the set bits of an owned BitSet. word_ indexes the current 64-bit word and
 * remaining_ holds its bits not yet visited, so advance and seek consume bits lowest first. The
 * two count methods popcount what is left and then park the cursor at END_DOC.
 */
#include "morvane/query/bit_set_doc_set.h"

namespace morvane::query {

BitSetDocSet::BitSetDocSet(BitSet bits)
    : bits_(std::move(bits)), size_hint_(static_cast<uint32_t>(bits_.len())) {
  const std::span<const uint64_t> words = bits_.words();
  // An empty bitset leaves doc_ at END_DOC.
  if (words.empty()) return;
  remaining_ = words[0];
  next_set_bit();
}

DocId BitSetDocSet::advance() {
  if (doc_ == END_DOC) return END_DOC;
  return next_set_bit();
}

DocId BitSetDocSet::seek(DocId target) {
  // Seeking backwards or to the current document does not move the cursor.
  if (target <= doc_) return doc_;
  if (target >= bits_.max_value()) {
    word_ = bits_.words().size();
    remaining_ = 0;
    return doc_ = END_DOC;
  }
  const size_t target_word = target / 64;
  // Within the current word remaining_ is reused, so bits already passed stay cleared.
  if (target_word > word_) {
    word_ = target_word;
    remaining_ = bits_.words()[word_];
  }
  // Bits below the target in its word are dropped; the ones above it stay.
  remaining_ &= ~uint64_t{0} << (target % 64);
  return next_set_bit();
}

uint32_t BitSetDocSet::count(const ReadOnlyBitSet& alive) {
  if (doc_ == END_DOC) return 0;
  const std::span<const uint64_t> words = bits_.words();
  const size_t alive_words = alive.num_words();
  auto alive_word = [&](size_t w) { return w < alive_words ? alive.word(w) : uint64_t{0}; };
  // doc_ has already been cleared from remaining_, so it is counted separately. Alive words beyond
  // the alive bitset's length count as zero.
  uint32_t n = alive.contains(doc_) ? 1 : 0;
  n += static_cast<uint32_t>(std::popcount(remaining_ & alive_word(word_)));
  for (size_t w = word_ + 1; w < words.size(); ++w) {
    n += static_cast<uint32_t>(std::popcount(words[w] & alive_word(w)));
  }
  // Afterwards the cursor is exhausted, so a second call returns 0.
  word_ = words.size();
  remaining_ = 0;
  doc_ = END_DOC;
  return n;
}

uint32_t BitSetDocSet::count_including_deleted() {
  if (doc_ == END_DOC) return 0;
  const std::span<const uint64_t> words = bits_.words();
  // The 1 is doc_ itself, whose bit next_set_bit has already removed from remaining_.
  uint32_t n = 1 + static_cast<uint32_t>(std::popcount(remaining_));
  for (size_t w = word_ + 1; w < words.size(); ++w) {
    n += static_cast<uint32_t>(std::popcount(words[w]));
  }
  word_ = words.size();
  remaining_ = 0;
  doc_ = END_DOC;
  return n;
}

}  // namespace morvane::query
