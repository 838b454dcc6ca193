/*
 * Implements BitSet's constructors, its edits and its on-disk form. Each constructor builds the
 * word vector and the set count together, and insert and remove update the count only when a bit
 * actually changes. Serialization writes the bound and then every word in little-endian order.
 */
#include "morvane/common/bit_set.h"

#include <bit>

#include "morvane/common/binary_serializable.h"
#include "morvane/common/check.h"
#include "morvane/common/read_only_bit_set.h"

namespace morvane {

namespace {

// Rounds up: 70 needs 2 words, 64 needs 1, and 0 needs none. The cast to size_t keeps the + 63
// from overflowing for bounds near UINT32_MAX.
size_t num_words_for(uint32_t max_value) { return (static_cast<size_t>(max_value) + 63) / 64; }

}  // namespace

BitSet BitSet::with_max_value(uint32_t max_value) {
  return BitSet(std::vector<uint64_t>(num_words_for(max_value), 0), 0, max_value);
}

BitSet BitSet::with_max_value_and_full(uint32_t max_value) {
  std::vector<uint64_t> words(num_words_for(max_value), ~uint64_t{0});
  // Clears the bits at and above the bound in the last word: for 70, 70 % 64 = 6 gives 0x3F. When
  // the bound is a multiple of 64, including 0 where there is no word, this is skipped.
  if (max_value % 64 != 0) words.back() = (uint64_t{1} << (max_value % 64)) - 1;
  return BitSet(std::move(words), max_value, max_value);
}

BitSet BitSet::from_read_only(const ReadOnlyBitSet& bits) {
  std::vector<uint64_t> words(bits.num_words());
  for (size_t i = 0; i < words.size(); ++i) words[i] = bits.word(i);
  // The count comes from the read-only set rather than from counting the copied bits.
  return BitSet(std::move(words), bits.len(), bits.max_value());
}

void BitSet::insert(uint32_t value) {
  MORVANE_CHECK(value < max_value_, "assertion failed: value < self.max_value");
  uint64_t& word = words_[value / 64];
  const uint64_t bit = uint64_t{1} << (value % 64);
  // The count grows only when the bit was clear, so inserting a value twice counts it once.
  len_ += (word & bit) == 0;
  word |= bit;
}

void BitSet::remove(uint32_t value) {
  MORVANE_CHECK(value < max_value_, "assertion failed: value < self.max_value");
  uint64_t& word = words_[value / 64];
  const uint64_t bit = uint64_t{1} << (value % 64);
  len_ -= (word & bit) != 0;
  word &= ~bit;
}

IoResult BitSet::serialize(Write& writer) const {
  MORVANE_TRY(binary_serialize(max_value_, writer));
  // One write for all words rather than one per word.
  std::vector<uint8_t> bytes(words_.size() * 8);
  for (size_t i = 0; i < words_.size(); ++i) store_u64_le(bytes.data() + i * 8, words_[i]);
  return writer.write_all(bytes);
}

}  // namespace morvane
