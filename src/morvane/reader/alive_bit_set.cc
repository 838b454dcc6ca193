/*
 * Builds and validates the set of alive documents, where bit d stands for document d. open rejects
 * bytes whose bound differs from max_doc, whose word count is not ceil(max_doc / 64), or whose
 * last word has bits at or beyond max_doc. all_alive and intersect write the same layout, a
 * little-endian u32 bound followed by little-endian u64 words, and reopen it through
 * ReadOnlyBitSet::open.
 */
#include "morvane/reader/alive_bit_set.h"

#include <bit>
#include <string>
#include <vector>

#include "morvane/common/check.h"
#include "morvane/common/little_endian.h"

namespace morvane {

namespace {

MorvaneError corrupt(std::string comment) {
  return MorvaneError(DataCorruption::comment_only("Alive bitset: " + std::move(comment)));
}

}  // namespace

Result<AliveBitSet, MorvaneError> AliveBitSet::open(OwnedBytes bytes, uint32_t max_doc) {
  Result<ReadOnlyBitSet, IoError> opened = ReadOnlyBitSet::open(std::move(bytes));
  if (!opened) return Err(corrupt(opened.error().to_string()));
  ReadOnlyBitSet bits = std::move(opened).value();
  if (bits.max_value() != max_doc) {
    return Err(corrupt("bound " + std::to_string(bits.max_value()) + " differs from max_doc " +
                       std::to_string(max_doc)));
  }
  // For example, max_doc 100 gives (100 + 63) / 64 = 2 words.
  const size_t expected_words = (static_cast<size_t>(max_doc) + 63) / 64;
  if (bits.num_words() != expected_words) {
    return Err(corrupt(std::to_string(bits.num_words()) + " words for " + std::to_string(max_doc) +
                       " documents"));
  }
  if (max_doc % 64 != 0) {
    // For max_doc 100, 100 % 64 = 36, so bits 36 to 63 of the last word must be clear.
    const uint64_t beyond = ~((uint64_t{1} << (max_doc % 64)) - 1);
    if ((bits.word(expected_words - 1) & beyond) != 0) {
      return Err(corrupt("bits set beyond max_doc"));
    }
  }
  return AliveBitSet(std::move(bits));
}

AliveBitSet AliveBitSet::all_alive(uint32_t max_doc) {
  const size_t num_words = (static_cast<size_t>(max_doc) + 63) / 64;
  std::vector<uint8_t> bytes(4 + 8 * num_words);
  store_u32_le(bytes.data(), max_doc);
  for (size_t i = 0; i < num_words; ++i) {
    const uint64_t remaining = static_cast<uint64_t>(max_doc) - 64 * i;
    // For max_doc 100, the second word has remaining 36 and gets its low 36 bits. Full words are
    // written as ~0, which keeps the shift below 64.
    const uint64_t word = remaining >= 64 ? ~uint64_t{0} : (uint64_t{1} << remaining) - 1;
    store_u64_le(bytes.data() + 4 + 8 * i, word);
  }
  // value() relies on the layout having just been written to match what open expects.
  return AliveBitSet(ReadOnlyBitSet::open(OwnedBytes::from_vector(std::move(bytes))).value());
}

AliveBitSet AliveBitSet::intersect(const AliveBitSet& left, const AliveBitSet& right) {
  // The words are combined by index, so both sets must share their bound and word count.
  MORVANE_CHECK(left.bits_.max_value() == right.bits_.max_value() &&
                    left.bits_.num_words() == right.bits_.num_words(),
                "assertion failed: left.max_value() == right.max_value()");
  const size_t num_words = left.bits_.num_words();
  std::vector<uint8_t> bytes(4 + 8 * num_words);
  store_u32_le(bytes.data(), left.bits_.max_value());
  for (size_t i = 0; i < num_words; ++i) {
    // A document stays alive only if it is alive in both sets.
    store_u64_le(bytes.data() + 4 + 8 * i, left.bits_.word(i) & right.bits_.word(i));
  }
  // ReadOnlyBitSet counts the result by population count.
  return AliveBitSet(ReadOnlyBitSet::open(OwnedBytes::from_vector(std::move(bytes))).value());
}

}  // namespace morvane
