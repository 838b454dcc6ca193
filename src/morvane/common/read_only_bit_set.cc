#include "morvane/common/read_only_bit_set.h"

#include <bit>
#include <string>

namespace morvane {

Result<ReadOnlyBitSet, IoError> ReadOnlyBitSet::open(OwnedBytes bytes) {
  // Only a damaged file can be this short or have a ragged tail; both are
  // reported rather than trusted.
  if (bytes.len() < 4) {
    return Err(IoError::invalid_data("bit set of " + std::to_string(bytes.len()) +
                                     " bytes is shorter than its 4-byte header"));
  }
  auto [header, words] = bytes.split(4);
  if (words.len() % 8 != 0) {
    return Err(IoError::invalid_data("bit set payload of " + std::to_string(words.len()) +
                                     " bytes is not a whole number of 8-byte words"));
  }
  const uint32_t max_value = load_u32_le(header.data());
  uint64_t len = 0;
  for (size_t i = 0; i < words.len(); i += 8) len += std::popcount(load_u64_le(words.data() + i));
  return ReadOnlyBitSet(std::move(words), max_value, len);
}

}  // namespace morvane
