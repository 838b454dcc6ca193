/*
 * Writes the dense form of one block by setting one bit per present offset in a bitmap of
 * DENSE_NUM_GROUPS words, then emitting each group as its little-endian word followed by the count
 * of bits in all earlier groups, which DenseBlock::rank reads back.
 */
#include "morvane/column_index/dense_block.h"

#include <array>

#include "morvane/common/check.h"

namespace morvane::column_index {

IoResult serialize_dense_codec(std::span<const uint16_t> offsets, Write& out) {
  std::array<uint64_t, DENSE_NUM_GROUPS> words{};
  uint32_t previous = 0;
  for (size_t i = 0; i < offsets.size(); ++i) {
    MORVANE_CHECK(i == 0 || offsets[i] > previous,
                  "assertion failed: block offsets are strictly increasing");
    previous = offsets[i];
    // Offset 130 sets bit 2 of word 2.
    words[offsets[i] / 64] |= uint64_t{1} << (offsets[i] % 64);
  }
  std::array<uint8_t, DENSE_BLOCK_NUM_BYTES> bytes;
  uint32_t count = 0;
  for (size_t group = 0; group < DENSE_NUM_GROUPS; ++group) {
    uint8_t* record = bytes.data() + group * DENSE_GROUP_NUM_BYTES;
    store_u64_le(record, words[group]);
    // The count of a block's earlier groups never exceeds 65535 - 63.
    store_u16_le(record + 8, static_cast<uint16_t>(count));
    // The count is added only after storing, so each record holds the groups before it.
    count += static_cast<uint32_t>(std::popcount(words[group]));
  }
  return out.write_all(std::span<const uint8_t>(bytes));
}

}  // namespace morvane::column_index
