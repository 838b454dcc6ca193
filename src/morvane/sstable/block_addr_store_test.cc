/*
 * Tests the block address store through its public writer and reader. Cases: the exact bytes of
 * one small group, round trips for sizes around the 128-block group edge and for offsets beyond 32
 * bits, and every corruption check of open(). The helpers serialize addresses with the writer and
 * reopen the bytes, failing the test if either step fails. random_addrs draws contiguous blocks
 * from a seeded generator, so runs repeat.
 */
#include "morvane/sstable/block_addr_store.h"

#include <iostream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "morvane/common/little_endian.h"

namespace morvane::sstable {
namespace {

std::vector<uint8_t> serialize(const std::vector<BlockAddr>& addrs) {
  BlockAddrStoreWriter writer;
  for (const BlockAddr& addr : addrs) writer.write_block_meta(addr);
  std::vector<uint8_t> bytes;
  VecWriter out(bytes);
  EXPECT_TRUE(writer.serialize(out));
  return bytes;
}

BlockAddrStore open_store(const std::vector<uint8_t>& bytes) {
  auto store = BlockAddrStore::open(OwnedBytes::from_vector(bytes));
  EXPECT_TRUE(store);
  return std::move(store).value();
}

// Contiguous blocks of random lengths in [min_len, max_len] whose first
// ordinals grow by random steps in [1, max_step].
std::vector<BlockAddr> random_addrs(size_t n, uint64_t min_len, uint64_t max_len,
                                    uint64_t max_step, std::mt19937_64& rng) {
  std::vector<BlockAddr> addrs;
  uint64_t start = 0;
  uint64_t ord = 0;
  for (size_t i = 0; i < n; ++i) {
    // Lengths fall in [min_len, max_len] inclusive; ordinals rise by at least 1, so every block
    // has its own first ordinal.
    const uint64_t len = min_len + rng() % (max_len - min_len + 1);
    addrs.push_back(BlockAddr{ByteRange{start, start + len}, ord});
    start += len;
    ord += 1 + rng() % max_step;
  }
  return addrs;
}

TEST(BlockAddrStoreTest, ByteLayoutOfOneGroup) {
  // Boundaries 100, 220, 300: slope (220 + 300 + 2) / 5 = 104 through the
  // largest (j=2) and smallest (j=3, later on ties) quotients; residuals
  // -4, 12, -12 need 4 bits plus sign: w = 5, bias 16 -> 12, 28, 4.
  // Ordinals 10, 25: slope (25 + 10 + 1) / 3 = 12; residuals -2, 1: d = 3,
  // bias 4 -> 2, 5. Bits: 12(5) 2(3) | 28(5) 5(3) | 4(5).
  const std::vector<BlockAddr> addrs = {
      {ByteRange{0, 100}, 0}, {ByteRange{100, 220}, 10}, {ByteRange{220, 300}, 25}};
  // 8 bytes of L, then one 36-byte record whose fields begin at 8, so the widths land at 40 and
  // 41.
  std::vector<uint8_t> expected(8 + 36);
  store_u64_le(expected.data(), 36);
  store_u64_le(expected.data() + 8, 0);    // residual offset
  store_u64_le(expected.data() + 16, 0);   // s_0
  store_u64_le(expected.data() + 24, 0);   // o_0
  store_u32_le(expected.data() + 32, 104); // range slope
  store_u32_le(expected.data() + 36, 12);  // ordinal slope
  expected[40] = 3;                        // ordinal width
  expected[41] = 5;                        // range width
  expected[42] = 2;                        // blocks - 1
  expected[43] = 0;
  // Bits fill from the low end: 0x4C holds 12 in its low 5 bits and 2 in its top 3, 0xBC holds 28
  // and 5, and 0x04 holds the final 4.
  expected.insert(expected.end(), {0x4C, 0xBC, 0x04});
  EXPECT_EQ(serialize(addrs), expected);

  const BlockAddrStore store = open_store(expected);
  for (size_t i = 0; i < addrs.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(store.get(i), addrs[i]);
  }
  // Block 3 is one past the single group's three blocks.
  EXPECT_EQ(store.get(3), std::nullopt);
}

TEST(BlockAddrStoreTest, RoundTripsAcrossGroupBoundaries) {
  struct Row {
    size_t blocks;
    uint64_t min_len;
    uint64_t max_len;
    uint64_t max_step;
  };
  // Sizes around one and two group lengths (127 to 129, 255 to 257) cover full groups followed by
  // a short one or none.
  const std::vector<Row> rows = {
      {1, 5, 5, 1},          {2, 5, 4000, 3},         {127, 3000, 5000, 200},
      {128, 3000, 5000, 200}, {129, 1, 9000, 1000},    {255, 4000, 4000, 1},
      {256, 10, 100000, 50}, {257, 5, 6, 100000},     {1000, 2000, 6000, 300},
      // Block lengths beyond 32 bits: the slopes are truncated to 32 bits
      // and the residuals widen instead.
      {300, uint64_t{1} << 33, uint64_t{1} << 34, uint64_t{1} << 36},
  };
  const uint64_t seed = 42;
  // The seed is printed and repeated in each trace, so a failing row can be rerun.
  std::cout << "[   seed   ] " << seed << "\n";
  std::mt19937_64 rng(seed);
  for (const Row& row : rows) {
    SCOPED_TRACE("seed 42, blocks " + std::to_string(row.blocks) + ", lengths " +
                 std::to_string(row.min_len) + ".." + std::to_string(row.max_len));
    const std::vector<BlockAddr> addrs =
        random_addrs(row.blocks, row.min_len, row.max_len, row.max_step, rng);
    const std::vector<uint8_t> bytes = serialize(addrs);
    const BlockAddrStore store = open_store(bytes);
    ASSERT_EQ(store.num_blocks(), addrs.size());
    for (size_t i = 0; i < addrs.size(); ++i) {
      ASSERT_EQ(store.get(i), addrs[i]) << "block " << i;
    }
    EXPECT_EQ(store.get(addrs.size()), std::nullopt);
    EXPECT_EQ(store.get(~uint64_t{0}), std::nullopt);
    // Every block's first ordinal, the ordinals just before and after it,
    // and ordinals past the end.
    for (size_t i = 0; i < addrs.size(); ++i) {
      const TermOrdinal first = addrs[i].first_ordinal;
      // For the last block, `next` is ten past its first ordinal. Steps are at least 1, so next -
      // 1 >= first and all three probes belong to block i.
      const size_t next = i + 1 < addrs.size() ? addrs[i + 1].first_ordinal : first + 10;
      for (TermOrdinal ord : {first, first + (next - first) / 2, next - 1}) {
        const auto [id, addr] = store.binary_search_ord(ord);
        ASSERT_EQ(id, i) << "ordinal " << ord;
        ASSERT_EQ(addr, addrs[i]);
      }
    }
    // The largest ordinal falls in the last block.
    EXPECT_EQ(store.binary_search_ord(~uint64_t{0}).first, addrs.size() - 1);
  }
}

TEST(BlockAddrStoreTest, RejectsDamagedMetadata) {
  std::mt19937_64 rng(3);
  // 200 blocks give a full group of 128 and a last group of 72.
  const std::vector<uint8_t> valid = serialize(random_addrs(200, 100, 5000, 40, rng));
  // Two groups: records at 8 and 44, data after 80.
  struct Row {
    const char* name;
    size_t offset;
    std::vector<uint8_t> bytes;
  };
  // Each row overwrites bytes of a valid store: offset 0 is L's low bytes, 8 + 32 and 8 + 33 the
  // first record's widths, 8 + 34 and 44 + 34 the block counts, and 44 the second record's
  // residual offset. Width 56 passes the width check, but the residuals then need more bytes than
  // remain.
  const std::vector<Row> rows = {
      {"metadata length not a multiple of 36", 0, {35}},
      {"metadata length past the end", 0, {0xFF, 0xFF, 0, 0, 0, 0, 0, 0}},
      {"range width 57", 8 + 33, {57}},
      {"ordinal width 60", 8 + 32, {60}},
      {"first group shorter than 128 blocks", 8 + 34, {100, 0}},
      {"group longer than 128 blocks", 44 + 34, {200, 0}},
      {"residual offset past the data", 44, {0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0}},
      {"residuals past the data", 44 + 33, {56}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<uint8_t> damaged = valid;
    std::copy(row.bytes.begin(), row.bytes.end(), damaged.begin() + static_cast<ptrdiff_t>(row.offset));
    auto store = BlockAddrStore::open(OwnedBytes::from_vector(damaged));
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error().message(), "SSTable corruption");
  }
  // Fewer than the 8 bytes of L.
  EXPECT_FALSE(BlockAddrStore::open(OwnedBytes::from_vector({1, 2, 3})));
}

}  // namespace
}  // namespace morvane::sstable
