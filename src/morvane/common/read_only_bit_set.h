// ReadOnlyBitSet: a serialized BitSet read in place (the deleted-document
// file of a segment), without copying or decoding its words.
//
// Layout as written by BitSet::serialize: u32 LE max_value, then u64 LE words.
// The number of set values is counted once, when opening. Immutable; may be
// shared between threads.
#pragma once

#include <cstdint>

#include "morvane/common/io_error.h"
#include "morvane/common/little_endian.h"
#include "morvane/common/owned_bytes.h"
#include "morvane/common/result.h"

namespace morvane {

class ReadOnlyBitSet {
 public:
  // Opens the serialized form. Damaged input is an InvalidData error: fewer
  // than 4 bytes, or words that are not a whole number of 8-byte units.
  static Result<ReadOnlyBitSet, IoError> open(OwnedBytes bytes);

  // False for values beyond the stored words (also when a damaged file's
  // max_value claims more values than it has words for).
  bool contains(uint32_t value) const {
    const size_t word = value / 64;
    if (word >= num_words()) return false;
    return ((load_u64_le(words_.data() + word * 8) >> (value % 64)) & 1) != 0;
  }

  // Number of set values (population count of all words).
  uint64_t len() const { return len_; }
  bool is_empty() const { return len_ == 0; }
  uint32_t max_value() const { return max_value_; }

  size_t num_words() const { return words_.len() / 8; }
  uint64_t word(size_t i) const { return load_u64_le(words_.data() + i * 8); }

 private:
  ReadOnlyBitSet(OwnedBytes words, uint32_t max_value, uint64_t len)
      : words_(std::move(words)), max_value_(max_value), len_(len) {}

  OwnedBytes words_;
  uint32_t max_value_;
  uint64_t len_;
};

}  // namespace morvane
