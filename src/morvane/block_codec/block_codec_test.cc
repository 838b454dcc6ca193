/*
 * Tests the block codec on both kernel sets: the hand-traced byte layout of single values,
 * agreement between the scalar and SSE2 kernels on every width, round trips of strictly sorted
 * blocks, plain sorted decoding, the errors for bad widths and short input, and reading a
 * sub-range straight from packed bytes. Where SSE2 kernels are absent, all_kernels holds only the
 * scalar set and the comparison test is skipped.
 */
#include "morvane/block_codec/block_codec.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "morvane/common/little_endian.h"

namespace morvane::block_codec {
namespace {

using Block = std::array<uint32_t, COMPRESSION_BLOCK_SIZE>;

// The scalar set is always present; the SSE2 set is added only when sse2_kernels returns non-null.
std::vector<const Kernels*> all_kernels() {
  std::vector<const Kernels*> kernels{&scalar_kernels()};
  if (sse2_kernels() != nullptr) kernels.push_back(sse2_kernels());
  return kernels;
}

Block random_block(std::mt19937& rng, uint8_t width) {
  // Width 32 needs its own mask because shifting a 32-bit one by 32 is undefined.
  const uint32_t mask = width == 32 ? 0xFFFFFFFFu : (uint32_t{1} << width) - 1;
  Block block;
  for (uint32_t& v : block) v = static_cast<uint32_t>(rng()) & mask;
  // Make sure the width is reached exactly.
  if (width > 0) block[rng() % COMPRESSION_BLOCK_SIZE] = mask;
  return block;
}

TEST(BlockCodecTest, NumBitsCountsSignificantBits) {
  struct Row {
    uint32_t value;
    uint8_t bits;
  };
  for (Row row : {Row{0, 0}, Row{1, 1}, Row{2, 2}, Row{3, 2}, Row{255, 8}, Row{256, 9},
                  Row{0x7FFFFFFF, 31}, Row{0x80000000, 32}, Row{0xFFFFFFFF, 32}}) {
    EXPECT_EQ(num_bits(row.value), row.bits) << row.value;
  }
}

// Single set values placed by hand: integer i lives in lane i % 4 as value
// i / 4, lane word w at byte 16w + 4l, bit streams continuing across words.
TEST(BlockCodecTest, UnsortedLayoutPlacesLanesAndBits) {
  struct Row {
    std::string name;
    uint8_t width;
    size_t index;
    uint32_t value;
    // (byte offset, byte value) of every non-zero output byte.
    std::vector<std::pair<size_t, uint8_t>> bytes;
  };
  // Traces: index 5 is lane 1, value 1, so bit 1 of byte 4; index 127 is lane 3, value 31, so bit
  // 7 of byte 15; index 22 at width 8 is lane 2, value 5, bits 40 to 47, so word 1 at byte 16 + 8,
  // second byte; index 6 at width 32 is lane 2, word 1, so bytes 24 to 27.
  const std::vector<Row> rows = {
      {"first integer", 1, 0, 1, {{0, 0x01}}},
      {"lane 1, second value", 1, 5, 1, {{4, 0x02}}},
      {"lane 3, value 31", 1, 127, 1, {{15, 0x80}}},
      {"width 3, value 10 of lane 0 straddles words", 3, 40, 7, {{3, 0xC0}, {16, 0x01}}},
      {"width 8, lane 2 value 5", 8, 22, 0xAB, {{16 + 8 + 1, 0xAB}}},
      {"width 32 keeps the value whole", 32, 6, 0x01020304,
       {{24, 0x04}, {25, 0x03}, {26, 0x02}, {27, 0x01}}},
  };
  for (const Kernels* kernels : all_kernels()) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(kernels->name) + ": " + row.name);
      Block block{};
      block[row.index] = row.value;
      // Prefilled with 0xEE, so every byte of the block must be written, zeros included.
      std::vector<uint8_t> out(compressed_block_size(row.width), 0xEE);
      kernels->pack(block.data(), row.width, out.data());
      std::vector<uint8_t> expected(compressed_block_size(row.width), 0);
      for (auto [offset, byte] : row.bytes) expected[offset] = byte;
      EXPECT_EQ(out, expected);
    }
  }
}

TEST(BlockCodecTest, Width32IsTheValuesInOrder) {
  std::mt19937 rng(7);
  const Block block = random_block(rng, 32);
  BlockEncoder encoder;
  auto [width, bytes] = encoder.compress_block_unsorted(block);
  ASSERT_EQ(width, 32);
  ASSERT_EQ(bytes.size(), 512u);
  for (size_t i = 0; i < COMPRESSION_BLOCK_SIZE; ++i) {
    // Integer i sits at byte 16 * (i / 4) + 4 * (i % 4) = 4 * i, so width 32 is just the values in
    // order.
    EXPECT_EQ(load_u32_le(bytes.data() + 4 * i), block[i]);
  }
}

TEST(BlockCodecTest, ScalarAndVectorisedAgreeOnEveryWidth) {
  const Kernels* sse2 = sse2_kernels();
  if (sse2 == nullptr) GTEST_SKIP() << "no vectorised kernels on this machine";
  std::mt19937 rng(20261215);
  SCOPED_TRACE("seed 20261215");
  for (uint8_t width = 0; width <= 32; ++width) {
    for (int round = 0; round < 20; ++round) {
      SCOPED_TRACE("width " + std::to_string(width));
      const Block block = random_block(rng, width);
      std::vector<uint8_t> scalar_bytes(compressed_block_size(width));
      std::vector<uint8_t> sse2_bytes(compressed_block_size(width));
      scalar_kernels().pack(block.data(), width, scalar_bytes.data());
      sse2->pack(block.data(), width, sse2_bytes.data());
      ASSERT_EQ(scalar_bytes, sse2_bytes);

      Block scalar_out{}, sse2_out{};
      scalar_kernels().unpack(scalar_bytes.data(), width, scalar_out.data());
      // Both unpack the scalar bytes, so this checks decoding separately from the packing compared
      // above.
      sse2->unpack(scalar_bytes.data(), width, sse2_out.data());
      ASSERT_EQ(scalar_out, block);
      ASSERT_EQ(sse2_out, block);

      // Random blocks are not sorted data, so the two sorted decoders are only compared against
      // each other, not against the input.
      const uint32_t offset = static_cast<uint32_t>(rng());
      scalar_kernels().unpack_strictly_sorted(scalar_bytes.data(), width, offset,
                                              scalar_out.data());
      sse2->unpack_strictly_sorted(scalar_bytes.data(), width, offset, sse2_out.data());
      ASSERT_EQ(scalar_out, sse2_out);
      scalar_kernels().unpack_sorted(scalar_bytes.data(), width, offset, scalar_out.data());
      sse2->unpack_sorted(scalar_bytes.data(), width, offset, sse2_out.data());
      ASSERT_EQ(scalar_out, sse2_out);
    }
  }
}

// Sorted blocks round-trip through each kernel set, with and without offset.
TEST(BlockCodecTest, StrictlySortedRoundTrips) {
  std::mt19937 rng(99);
  SCOPED_TRACE("seed 99");
  for (const Kernels* kernels : all_kernels()) {
    // The largest gap, 30000000 over 127 steps plus the start, stays below 2^32, so no value
    // wraps.
    for (uint32_t max_gap : {1u, 2u, 3u, 100u, 70000u, 30000000u}) {
      for (bool with_offset : {false, true}) {
        SCOPED_TRACE(std::string(kernels->name) + " gap " + std::to_string(max_gap));
        Block docs;
        const uint32_t offset = with_offset ? 5000 : 0;
        uint32_t doc = with_offset ? offset + 1 + rng() % max_gap : rng() % max_gap;
        for (uint32_t& d : docs) {
          d = doc;
          doc += 1 + rng() % max_gap;
        }
        BlockEncoder encoder(*kernels);
        const std::optional<uint32_t> off =
            with_offset ? std::optional<uint32_t>(offset) : std::nullopt;
        auto [width, bytes] = encoder.compress_block_strictly_sorted(docs, off);
        // With gap 1 every delta minus one is 0; the width is then 0 with an offset, and without
        // one the width of the first value, which is 0 here since rng() % 1 is 0.
        if (max_gap == 1) {
          EXPECT_EQ(width, with_offset ? 0 : num_bits(docs[0]));
        }
        BlockDecoder decoder(*kernels);
        auto consumed = decoder.uncompress_block_strictly_sorted(bytes, off, width);
        ASSERT_TRUE(consumed.has_value());
        EXPECT_EQ(*consumed, compressed_block_size(width));
        EXPECT_EQ(decoder.output_array(), docs);
      }
    }
  }
}

TEST(BlockCodecTest, ConsecutiveIdsPackToWidthZero) {
  Block docs;
  for (uint32_t i = 0; i < COMPRESSION_BLOCK_SIZE; ++i) docs[i] = 1000 + i;
  BlockEncoder encoder;
  // Offset 999 makes the first delta 1000 - 999 - 1 = 0, and width 0 takes no bytes, so the
  // returned span is empty.
  EXPECT_EQ(encoder.compress_block_strictly_sorted(docs, 999u).first, 0);
  EXPECT_TRUE(encoder.compress_block_strictly_sorted(docs, 999u).second.empty());
  // Without an offset the first id is stored whole.
  EXPECT_EQ(encoder.compress_block_strictly_sorted(docs, std::nullopt).first, num_bits(1000));
}

// Blocks written without the strict flag hold plain deltas.
TEST(BlockCodecTest, PlainSortedDecodesPlainDeltas) {
  Block deltas;
  // Deltas of 0, 1 and 2 fit width 2; a zero delta gives repeated values, which only the plain
  // sorted form allows.
  for (uint32_t i = 0; i < COMPRESSION_BLOCK_SIZE; ++i) deltas[i] = i % 3;  // repeats allowed
  std::vector<uint8_t> bytes(compressed_block_size(2));
  scalar_kernels().pack(deltas.data(), 2, bytes.data());
  for (const Kernels* kernels : all_kernels()) {
    BlockDecoder decoder(*kernels);
    ASSERT_TRUE(decoder.uncompress_block_sorted(bytes, 10, 2).has_value());
    uint32_t expected = 10;
    for (size_t i = 0; i < COMPRESSION_BLOCK_SIZE; ++i) {
      expected += deltas[i];
      EXPECT_EQ(decoder.output(i), expected) << kernels->name << " " << i;
    }
  }
}

TEST(BlockCodecTest, RejectsBadWidthAndShortInput) {
  std::vector<uint8_t> bytes(compressed_block_size(32), 0);
  BlockDecoder decoder;
  auto too_wide = decoder.uncompress_block_unsorted(bytes, 33);
  ASSERT_FALSE(too_wide.has_value());
  EXPECT_EQ(too_wide.error().message(), "Invalid bit width 33");
  auto wide_sorted = decoder.uncompress_block_strictly_sorted(bytes, std::nullopt, 255);
  ASSERT_FALSE(wide_sorted.has_value());
  // Width 0 is left out of the loop since it needs no bytes and cannot be one byte short.
  for (uint8_t width = 1; width <= 32; ++width) {
    std::span<const uint8_t> short_input(bytes.data(), compressed_block_size(width) - 1);
    auto result = decoder.uncompress_block_sorted(short_input, 0, width);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), IoErrorKind::UnexpectedEof);
  }
  // Width 0 needs no bytes at all.
  EXPECT_EQ(decoder.uncompress_block_unsorted({}, 0).value(), 0u);
}

// Reading a range of values from the packed bytes gives what decoding the
// whole block gives, on every width, for ranges at the block's ends, across
// lanes and single values.
TEST(BlockCodecTest, RangeUnpackMatchesWholeBlock) {
  constexpr uint32_t SEED = 20261216;
  std::mt19937 rng(SEED);
  SCOPED_TRACE("seed " + std::to_string(SEED));
  for (uint8_t width = 0; width <= 32; ++width) {
    SCOPED_TRACE("width " + std::to_string(width));
    const Block block = random_block(rng, width);
    std::vector<uint8_t> bytes(compressed_block_size(width));
    scalar_kernels().pack(block.data(), width, bytes.data());
    // Covers the whole block, the first and last value, a tail, a run across lanes and an empty
    // range; the random ranges keep start + len <= 128.
    std::vector<std::pair<size_t, size_t>> ranges = {{0, 128}, {0, 1}, {127, 1}, {125, 3},
                                                     {3, 5},   {64, 0}};
    for (int k = 0; k < 20; ++k) {
      const size_t start = rng() % COMPRESSION_BLOCK_SIZE;
      ranges.emplace_back(start, rng() % (COMPRESSION_BLOCK_SIZE - start + 1));
    }
    for (const auto& [start, len] : ranges) {
      SCOPED_TRACE("start " + std::to_string(start) + " len " + std::to_string(len));
      std::vector<uint32_t> got(len, 0xDEADBEEFu);
      ASSERT_TRUE(unpack_unsorted_range(bytes, width, start, got).has_value());
      const std::vector<uint32_t> want(block.begin() + start, block.begin() + start + len);
      ASSERT_EQ(got, want);
    }
  }
}

TEST(BlockCodecTest, RangeUnpackRejectsBadWidthAndShortInput) {
  std::vector<uint8_t> bytes(compressed_block_size(32), 0);
  std::vector<uint32_t> out(4);
  auto too_wide = unpack_unsorted_range(bytes, 33, 0, out);
  ASSERT_FALSE(too_wide.has_value());
  EXPECT_EQ(too_wide.error().message(), "Invalid bit width 33");
  for (uint8_t width = 1; width <= 32; ++width) {
    std::span<const uint8_t> short_input(bytes.data(), compressed_block_size(width) - 1);
    // Start 124 with 4 values passes the range check, so the failure comes from the one-byte-short
    // input alone.
    auto result = unpack_unsorted_range(short_input, width, 124, out);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), IoErrorKind::UnexpectedEof);
  }
}

}  // namespace
}  // namespace morvane::block_codec
