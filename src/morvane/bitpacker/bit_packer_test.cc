#include "morvane/bitpacker/bit_packer.h"

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace morvane::bitpacker {
namespace {

using Bytes = std::vector<uint8_t>;

// Allowed widths: 0 to 56, and 64.
std::vector<uint8_t> allowed_widths() {
  std::vector<uint8_t> widths;
  for (uint8_t w = 0; w <= 56; ++w) widths.push_back(w);
  widths.push_back(64);
  return widths;
}

uint64_t mask_of(uint8_t w) { return w == 64 ? ~uint64_t{0} : (uint64_t{1} << w) - 1; }

Bytes pack(const std::vector<uint64_t>& values, uint8_t width) {
  Bytes out;
  BitPacker packer;
  for (uint64_t v : values) packer.write(v, width, out);
  packer.close(out);
  return out;
}

// Reference layout, one bit at a time: bit k of the stream is bit (k mod 8)
// of byte (k div 8), values least significant bit first.
Bytes pack_bit_by_bit(const std::vector<uint64_t>& values, uint8_t width) {
  Bytes out((values.size() * width + 7) / 8, 0);
  size_t k = 0;
  for (uint64_t v : values) {
    for (unsigned b = 0; b < width; ++b, ++k) {
      if ((v >> b) & 1) out[k / 8] |= static_cast<uint8_t>(1u << (k % 8));
    }
  }
  return out;
}

TEST(WidthForAmplitudeTest, PicksSignificantBitsUpTo56ThenJumpsTo64) {
  struct Row {
    uint64_t amplitude;
    uint8_t width;
  };
  const Row rows[] = {
      {0, 0},
      {1, 1},
      {2, 2},
      {255, 8},
      {256, 9},
      {(uint64_t{1} << 32) - 1, 32},
      {(uint64_t{1} << 56) - 1, 56},
      {uint64_t{1} << 56, 64},
      {(uint64_t{1} << 63) - 1, 64},
      {UINT64_MAX, 64},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.amplitude);
    EXPECT_EQ(width_for_amplitude(row.amplitude), row.width);
  }
}

TEST(BitPackerTest, ProducesExactBytes) {
  EXPECT_EQ(pack({1, 2, 3}, 2), Bytes({0x39}));
  EXPECT_EQ(pack({0x55}, 7), Bytes({0x55}));
  EXPECT_EQ(pack({1, 2, 3, 4, 5}, 0), Bytes{});

  std::vector<uint64_t> sixty_four;
  for (uint64_t i = 0; i < 64; ++i) sixty_four.push_back(i * 0x0101010101010101 + i);
  const Bytes packed = pack(sixty_four, 64);
  ASSERT_EQ(packed.size(), 512u);
  for (size_t i = 0; i < 64; ++i) {
    uint64_t word = 0;
    for (int b = 7; b >= 0; --b) word = (word << 8) | packed[i * 8 + static_cast<size_t>(b)];
    ASSERT_EQ(word, sixty_four[i]) << i;
  }
}

TEST(BitPackerTest, MatchesTheBitByBitLayoutForEveryWidth) {
  const uint32_t seed = 7771;
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937_64 rng(seed);
  for (uint8_t width : allowed_widths()) {
    for (size_t count : {size_t{1}, size_t{7}, size_t{8}, size_t{9}, size_t{63}, size_t{130}}) {
      SCOPED_TRACE("width " + std::to_string(width) + ", " + std::to_string(count) + " values");
      std::vector<uint64_t> values(count);
      for (uint64_t& v : values) v = rng() & mask_of(width);
      values[0] = mask_of(width);  // all bits set at least once
      const Bytes packed = pack(values, width);
      ASSERT_EQ(packed.size(), (count * width + 7) / 8);
      ASSERT_EQ(packed, pack_bit_by_bit(values, width));

      // The Write& form emits the same stream.
      Bytes through_writer;
      VecWriter writer(through_writer);
      BitPacker packer;
      for (uint64_t v : values) ASSERT_TRUE(packer.write(v, width, writer));
      ASSERT_TRUE(packer.close(writer));
      ASSERT_EQ(through_writer, packed);
    }
  }
}

TEST(BitPackerTest, MixedWidthsInOneStream) {
  // The accumulator carries bits across 64-bit boundaries whatever the width
  // of each value; a stream may mix widths (column codecs do not, but the
  // layout is defined per value).
  const std::vector<std::pair<uint64_t, uint8_t>> items = {
      {0x1F, 5}, {UINT64_MAX, 64}, {0, 0}, {0xABCDEF, 24}, {(uint64_t{1} << 56) - 1, 56}, {1, 1}};
  Bytes packed;
  BitPacker packer;
  Bytes expected;
  size_t bit = 0;
  for (auto [v, w] : items) {
    packer.write(v, w, packed);
    expected.resize((bit + w + 7) / 8, 0);
    for (unsigned b = 0; b < w; ++b, ++bit) {
      if ((v >> b) & 1) expected[bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
    }
  }
  packer.flush(packed);
  EXPECT_EQ(packed, expected);
}

}  // namespace
}  // namespace morvane::bitpacker
