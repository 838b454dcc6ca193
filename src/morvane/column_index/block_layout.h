// Constants and small helpers shared by the optional index reader and writer.
//
// Rows are grouped in blocks of 65536; a block stores the 16-bit offsets of
// its present rows either as a sorted list (sparse) or as a bitmap of 1024
// words of 64 bits, each followed by a 16-bit running count (dense).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "morvane/common/row_id.h"

namespace morvane::column_index {

inline constexpr uint32_t ELEMENTS_PER_BLOCK = 1u << 16;
// From this many present rows on, a sorted 16-bit list would be at least as
// large as a dense block, so the block is written dense.
inline constexpr uint32_t DENSE_BLOCK_THRESHOLD = 5120;
inline constexpr size_t DENSE_NUM_GROUPS = 1024;
// One group: a 64-bit bitmap, then the 16-bit count of rows in earlier groups.
inline constexpr size_t DENSE_GROUP_NUM_BYTES = 10;
inline constexpr size_t DENSE_BLOCK_NUM_BYTES = DENSE_NUM_GROUPS * DENSE_GROUP_NUM_BYTES;
// A block record: 16-bit block number, 16-bit (present rows - 1).
inline constexpr size_t BLOCK_RECORD_NUM_BYTES = 4;

inline bool is_dense_block(uint32_t num_present_rows) {
  return num_present_rows >= DENSE_BLOCK_THRESHOLD;
}

// Bytes of data a block with `num_present_rows` rows occupies.
inline size_t block_num_bytes(uint32_t num_present_rows) {
  return is_dense_block(num_present_rows) ? DENSE_BLOCK_NUM_BYTES
                                          : size_t{2} * num_present_rows;
}

inline uint16_t load_u16_le(const uint8_t* bytes) {
  uint16_t value;
  std::memcpy(&value, bytes, sizeof(value));
  if constexpr (std::endian::native == std::endian::big) value = __builtin_bswap16(value);
  return value;
}

inline void store_u16_le(uint8_t* bytes, uint16_t value) {
  if constexpr (std::endian::native == std::endian::big) value = __builtin_bswap16(value);
  std::memcpy(bytes, &value, sizeof(value));
}

namespace detail {

// SELECT_IN_BYTE[b][k]: position of the k-th set bit of byte b (8 if none).
struct SelectInByteTable {
  uint8_t positions[256][8];
};
constexpr SelectInByteTable make_select_in_byte_table() {
  SelectInByteTable table{};
  for (uint32_t byte = 0; byte < 256; ++byte) {
    uint32_t k = 0;
    for (uint32_t bit = 0; bit < 8; ++bit) {
      if ((byte >> bit) & 1) table.positions[byte][k++] = static_cast<uint8_t>(bit);
    }
    for (; k < 8; ++k) table.positions[byte][k] = 8;
  }
  return table;
}
inline constexpr SelectInByteTable SELECT_IN_BYTE = make_select_in_byte_table();

}  // namespace detail

// Position (0..63) of the `n`-th set bit (counting from 0) of `word`, or 64
// when the word has at most n set bits. Branch-free apart from the end test:
// per-byte running popcounts locate the byte, a table the bit within it.
inline uint32_t select_in_word(uint64_t word, uint32_t n) {
  constexpr uint64_t ONES = 0x0101010101010101ull;
  constexpr uint64_t HIGHS = 0x8080808080808080ull;
  if (n >= 64) return 64;
  uint64_t counts = word - ((word >> 1) & 0x5555555555555555ull);
  counts = (counts & 0x3333333333333333ull) + ((counts >> 2) & 0x3333333333333333ull);
  counts = (counts + (counts >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  // Byte i: set bits in bytes 0 ..= i (at most 64, so no carry between bytes).
  const uint64_t cumulative = counts * ONES;
  // High bit of byte i set when cumulative_i <= n; those bytes come first.
  const uint64_t at_most_n = (((n * ONES) | HIGHS) - cumulative) & HIGHS;
  const uint32_t byte = static_cast<uint32_t>(std::popcount(at_most_n));
  if (byte >= 8) return 64;
  const uint32_t before = byte == 0 ? 0 : static_cast<uint32_t>((cumulative >> (8 * byte - 8)) & 0xFF);
  const uint32_t in_byte = detail::SELECT_IN_BYTE
                               .positions[(word >> (8 * byte)) & 0xFF][n - before];
  return 8 * byte + in_byte;
}

}  // namespace morvane::column_index
