#include "morvane/query/bit_set_doc_set.h"

namespace morvane::query {

BitSetDocSet::BitSetDocSet(BitSet bits)
    : bits_(std::move(bits)), size_hint_(static_cast<uint32_t>(bits_.len())) {
  const std::span<const uint64_t> words = bits_.words();
  if (words.empty()) return;
  remaining_ = words[0];
  next_set_bit();
}

DocId BitSetDocSet::advance() {
  if (doc_ == END_DOC) return END_DOC;
  return next_set_bit();
}

DocId BitSetDocSet::seek(DocId target) {
  if (target <= doc_) return doc_;
  if (target >= bits_.max_value()) {
    word_ = bits_.words().size();
    remaining_ = 0;
    return doc_ = END_DOC;
  }
  const size_t target_word = target / 64;
  if (target_word > word_) {
    word_ = target_word;
    remaining_ = bits_.words()[word_];
  }
  // Bits below the target in its word are dropped; the ones above it stay.
  remaining_ &= ~uint64_t{0} << (target % 64);
  return next_set_bit();
}

}  // namespace morvane::query
