// BitSet: a mutable set of 32-bit values below a bound, one bit per value;
// written to disk as the deleted-document file of a segment.
//
// Value v is bit (v mod 64) of word (v div 64). The number of set values is
// kept exact on every insert and remove. Single owner; not thread-safe.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "morvane/common/write.h"

namespace morvane {

class ReadOnlyBitSet;

class BitSet {
 public:
  // The empty set with bound 0.
  BitSet() = default;

  // ceil(max_value / 64) clear words; no value set.
  static BitSet with_max_value(uint32_t max_value);
  // Every value below max_value set; bits at or above max_value stay clear.
  static BitSet with_max_value_and_full(uint32_t max_value);
  // A mutable copy of a set read from disk (words and bound as stored).
  static BitSet from_read_only(const ReadOnlyBitSet& bits);

  // Requires: value < max_value().
  void insert(uint32_t value);
  // Requires: value < max_value().
  void remove(uint32_t value);
  // False for values at or above max_value().
  bool contains(uint32_t value) const {
    const uint32_t word = value / 64;
    return word < words_.size() && ((words_[word] >> (value % 64)) & 1) != 0;
  }

  // Number of set values.
  uint64_t len() const { return len_; }
  bool is_empty() const { return len_ == 0; }
  // The exclusive bound.
  uint32_t max_value() const { return max_value_; }
  std::span<const uint64_t> words() const { return words_; }

  // Byte layout (the deleted-document file):
  //   offset 0: u32 LE   max_value
  //   offset 4: u64 LE   each word in order (ceil(max_value / 64) of them)
  IoResult serialize(Write& writer) const;
  // 4 + 8 * number of words.
  size_t num_bytes() const { return 4 + 8 * words_.size(); }

 private:
  BitSet(std::vector<uint64_t> words, uint64_t len, uint32_t max_value)
      : words_(std::move(words)), len_(len), max_value_(max_value) {}

  std::vector<uint64_t> words_;
  uint64_t len_ = 0;
  uint32_t max_value_ = 0;
};

}  // namespace morvane
