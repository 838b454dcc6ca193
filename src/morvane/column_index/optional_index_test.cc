/*
 * Tests the optional index by writing row sets with serialize_optional_index and reopening them.
 * Small hand-built byte strings pin down the layout and each rejection message of `open`. Seeded
 * row sets from the shared test utilities are checked against a brute-force rank table, and
 * select_in_word is checked against a bit-clearing reference. The helpers build expected bytes:
 * u16s gives little-endian pairs, vint gives the row-count prefix, and concat joins the pieces.
 */
#include "morvane/column_index/optional_index.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "morvane/column_index/column_index_test_util.h"
#include "morvane/column_index/optional_index_writer.h"
#include "morvane/common/vint.h"

namespace morvane::column_index {
namespace {

using testing::draw_rows;

// A writer error is recorded as a test failure; the bytes written so far are still returned.
std::vector<uint8_t> write_optional(RowId num_rows, const std::vector<RowId>& rows) {
  std::vector<uint8_t> bytes;
  VecWriter writer(bytes);
  EXPECT_TRUE(serialize_optional_index(num_rows,
                                       column_values::SpanIterable<RowId>(rows), writer)
                  .has_value());
  return bytes;
}

OptionalIndex open_optional(const std::vector<uint8_t>& bytes) {
  Result<OptionalIndex, IoError> index = open_optional_index(OwnedBytes::from_vector(bytes));
  // Records a test failure with the error's text when open refuses the bytes.
  EXPECT_TRUE(index.has_value()) << (index ? "" : index.error().to_string());
  return std::move(index).value();
}

std::vector<uint8_t> u16s(std::initializer_list<uint16_t> values) {
  std::vector<uint8_t> bytes;
  for (const uint16_t v : values) {
    bytes.push_back(static_cast<uint8_t>(v));
    bytes.push_back(static_cast<uint8_t>(v >> 8));
  }
  return bytes;
}

std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

std::vector<uint8_t> vint(uint64_t value) {
  std::vector<uint8_t> out;
  VInt::serialize_into_vec(value, out);
  return out;
}

TEST(OptionalIndexTest, WritesTheDocumentedLayoutForSmallCases) {
  struct Case {
    const char* name;
    RowId num_rows;
    std::vector<RowId> rows;
    std::vector<uint8_t> expected;
  };
  // Each expected string follows the writer layout: VInt row count, block data, records, record
  // count. In the two-row case the block data is offsets 5 and 99, then record (0, 1) for block 0
  // with two rows, then a count of 1.
  const std::vector<Case> cases = {
      {"no present row", 10, {}, concat({vint(10), u16s({0})})},
      {"no rows at all", 0, {}, concat({vint(0), u16s({0})})},
      {"three sparse blocks of five",
       300000,
       {0, 65536, 200000},
       // Offsets 0, 0, 3392; records (block, count - 1); record count.
       concat({vint(300000), u16s({0, 0, 3392}), u16s({0, 0, 1, 0, 3, 0}), u16s({3})})},
      {"two rows of one block", 100, {5, 99}, concat({vint(100), u16s({5, 99, 0, 1, 1})})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(write_optional(c.num_rows, c.rows), c.expected);
  }
}

TEST(OptionalIndexTest, ChoosesSparseOrDenseByRowCountOfTheBlock) {
  struct Case {
    const char* name;
    uint32_t num_present;
    bool dense;
    size_t data_bytes;
  };
  const std::vector<Case> cases = {
      {"5119 rows stay sparse", 5119, false, 5119 * 2},
      {"5120 rows become dense", 5120, true, 10240},
      {"a full block is dense", 65536, true, 10240},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<RowId> rows;
    // Spread the rows over the block so that every group is touched.
    for (uint32_t i = 0; i < c.num_present; ++i) {
      // Row i goes to floor(i * 65536 / num_present); with num_present at most 65536 the step is
      // at least 1, so the rows are strictly increasing and stay below 65536.
      rows.push_back(static_cast<RowId>(uint64_t{i} * 65536 / c.num_present));
    }
    const std::vector<uint8_t> bytes = write_optional(65536, rows);
    // The expected size is one VInt, the block's data, one 4-byte record and the 2-byte count;
    // sparse data takes two bytes per row.
    ASSERT_EQ(bytes.size(), vint(65536).size() + c.data_bytes + 4 + 2);
    // The record stores the count minus one.
    const size_t record = bytes.size() - 6;
    // The only record sits 6 bytes from the end, just before the count, and names block 0, the
    // single block of a 65536-row segment.
    EXPECT_EQ(load_u16_le(&bytes[record]), 0);
    EXPECT_EQ(load_u16_le(&bytes[record + 2]), c.num_present - 1);
    const OptionalIndex index = open_optional(bytes);
    ASSERT_EQ(index.blocks().size(), 1u);
    EXPECT_EQ(index.blocks()[0].dense, c.dense);
    EXPECT_EQ(index.num_non_nulls(), c.num_present);
    // Every 97th rank samples the whole block without checking all ranks.
    for (uint32_t i = 0; i < c.num_present; i += 97) {
      EXPECT_EQ(index.select(i), rows[i]);
      EXPECT_EQ(index.rank(rows[i]), i);
    }
  }
}

TEST(OptionalIndexTest, OpensTheFiveBlockExample) {
  const OptionalIndex index = open_optional(write_optional(300000, {0, 65536, 200000}));
  // Blocks 2 and 4 have no record, so they take the running totals of the blocks before them, with
  // zero rows: rows_before 2 and data_offset 4 for block 2, and 3 and 6 for block 4.
  const std::vector<BlockMeta> expected = {
      {0, 0, 1, false}, {1, 2, 1, false}, {2, 4, 0, false}, {2, 4, 1, false}, {3, 6, 0, false}};
  EXPECT_EQ(std::vector<BlockMeta>(index.blocks().begin(), index.blocks().end()), expected);
  EXPECT_EQ(index.rank(200000), 2u);
  EXPECT_EQ(index.select(2), 200000u);
  // 199999 lies in block 3, before that block's only row at offset 3392, so its rank is the 2 rows
  // of blocks 0 and 1.
  EXPECT_EQ(index.rank(199999), 2u);
  EXPECT_EQ(index.rank(200001), 3u);
  // 131072 is the first row of block 2, which has no record.
  EXPECT_FALSE(index.contains(131072));
  EXPECT_EQ(index.rank_if_exists(65536), std::optional<RowId>(1));
  EXPECT_EQ(index.rank_if_exists(65537), std::nullopt);
}

TEST(OptionalIndexTest, RankPastTheEndIsTheTotalAndSelectPastTheEndIsTheRowCount) {
  // 70000 rows span two blocks; the empty set writes no record at all.
  const OptionalIndex empty = open_optional(write_optional(70000, {}));
  const OptionalIndex some = open_optional(write_optional(70000, {3, 69999}));
  for (const RowId row : {0u, 5u, 69999u, 70000u, 200000u, UINT32_MAX}) {
    SCOPED_TRACE(row);
    EXPECT_EQ(empty.rank(row), 0u);
    EXPECT_FALSE(empty.contains(row));
  }
  EXPECT_EQ(some.rank(70000), 2u);
  EXPECT_EQ(some.rank(UINT32_MAX), 2u);
  EXPECT_FALSE(some.contains(70000 + 3));
  // Rank 2 equals num_non_nulls, so select answers num_rows.
  EXPECT_EQ(some.select(2), 70000u);
  EXPECT_EQ(empty.select(0), 70000u);
}

TEST(OptionalIndexTest, RefusesStructuresNoWriterProduces) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* message;
  };
  // Each case breaks one check of open. In "records do not fit", a count of 2 needs 8 record bytes
  // but only the 1-byte VInt precedes it. In "extra block data", the one-row record accounts for 2
  // bytes while 4 are present. In "more present rows than rows", the record claims 2 rows (stored
  // as 1), with 4 matching bytes of data, for a 1-row segment.
  const std::vector<Case> cases = {
      {"empty", {}, "Corrupted optional index: missing block count"},
      {"one byte", {0x80}, "Corrupted optional index: missing block count"},
      {"records do not fit", concat({vint(5), u16s({2})}),
       "Corrupted optional index: block records do not fit"},
      {"truncated row count", concat({{0x01}, u16s({0})}), "Reach end of buffer while reading VInt"},
      {"no row count", u16s({0}), "Reach end of buffer while reading VInt"},
      {"block beyond the rows", concat({vint(10), u16s({1}), u16s({1, 0}), u16s({1})}),
       "Corrupted optional index: block beyond the row count"},
      {"blocks out of order",
       concat({vint(200000), u16s({1, 1}), u16s({1, 0, 0, 0}), u16s({2})}),
       "Corrupted optional index: block records out of order"},
      {"missing block data", concat({vint(10), u16s({0, 0}), u16s({1})}),
       "Corrupted optional index: block data of the wrong size"},
      {"extra block data", concat({vint(10), u16s({1, 2}), u16s({0, 0}), u16s({1})}),
       "Corrupted optional index: block data of the wrong size"},
      {"row count beyond 32 bits", concat({vint(uint64_t{1} << 33), u16s({0})}),
       "Corrupted optional index: row count beyond 32 bits"},
      {"more present rows than rows", concat({vint(1), u16s({0, 1}), u16s({0, 1}), u16s({1})}),
       "Corrupted optional index: more present rows than rows"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<OptionalIndex, IoError> index = open_optional_index(OwnedBytes::from_vector(c.bytes));
    ASSERT_FALSE(index.has_value());
    // Messages are compared whole, so any change to the prefix in `corrupted` or to the VInt
    // reader's text fails here.
    EXPECT_EQ(index.error().message(), c.message);
  }
}

// contains / rank / rank_if_exists / select / the cursor against a plain
// sorted vector, over every distribution and several row counts.
TEST(OptionalIndexTest, MatchesBruteForceOnSeededRowSets) {
  // 65535, 65536 and 65537 end one row short of a block boundary, exactly on it, and one row past
  // it.
  const std::vector<RowId> row_counts = {1, 7, 1000, 65535, 65536, 65537, 140000};
  uint64_t seed = 1000;
  for (const std::string& name : testing::distribution_names()) {
    for (const RowId num_rows : row_counts) {
      ++seed;
      SCOPED_TRACE(name + " rows " + std::to_string(num_rows) + " seed " + std::to_string(seed));
      const std::vector<RowId> rows = draw_rows(name, num_rows, seed);
      const OptionalIndex index = open_optional(write_optional(num_rows, rows));
      ASSERT_EQ(index.num_rows(), num_rows);
      ASSERT_EQ(index.num_non_nulls(), rows.size());

      // ranks_of[row] counts the present rows before row and serves as the reference for rank.
      std::vector<RowId> ranks_of(num_rows + 1);
      std::vector<bool> present(num_rows, false);
      for (const RowId row : rows) present[row] = true;
      RowId running = 0;
      for (RowId row = 0; row < num_rows; ++row) {
        ranks_of[row] = running;
        if (present[row]) ++running;
      }
      // At most five reports per row set keep a widespread failure from flooding the output.
      int failures = 0;
      for (RowId row = 0; row < num_rows && failures < 5; ++row) {
        const std::optional<RowId> expected =
            present[row] ? std::optional<RowId>(ranks_of[row]) : std::nullopt;
        if (index.contains(row) != present[row] || index.rank(row) != ranks_of[row] ||
            index.rank_if_exists(row) != expected) {
          ADD_FAILURE() << "row " << row;
          ++failures;
        }
      }
      for (size_t r = 0; r < rows.size() && failures < 5; ++r) {
        if (index.select(static_cast<RowId>(r)) != rows[r]) {
          ADD_FAILURE() << "select " << r;
          ++failures;
        }
      }
      std::vector<RowId> batch(rows.size());
      // Ranks 0 to n-1 in order, so select_batch must reproduce the written rows.
      std::iota(batch.begin(), batch.end(), 0);
      index.select_batch(batch);
      EXPECT_EQ(batch, rows);

      // The cursor over a sparse ascending subset, with repeats.
      std::mt19937_64 rng(seed);
      OptionalIndexSelectCursor cursor = index.select_cursor();
      // Steps of 1 to 300 ranks skip dense groups and sometimes whole blocks. Asking each rank
      // twice checks that a repeated rank, which is not smaller, is answered again.
      for (size_t r = 0; r < rows.size(); r += 1 + rng() % 300) {
        ASSERT_EQ(cursor.select(static_cast<RowId>(r)), rows[r]);
        ASSERT_EQ(cursor.select(static_cast<RowId>(r)), rows[r]);
      }
      // rows.size() equals num_non_nulls, so the cursor runs past the last block and returns
      // num_rows.
      EXPECT_EQ(cursor.select(static_cast<RowId>(rows.size())), num_rows);
    }
  }
}

TEST(OptionalIndexTest, LargeSegmentOfThreeHundredThousandRows) {
  const RowId num_rows = 300000;
  // 300000 rows make five blocks, the last of them partial.
  const std::vector<RowId> rows = draw_rows("dense_next_to_sparse", num_rows, 77);
  const OptionalIndex index = open_optional(write_optional(num_rows, rows));
  ASSERT_EQ(index.blocks().size(), 5u);
  std::vector<RowId> batch(rows.size());
  std::iota(batch.begin(), batch.end(), 0);
  index.select_batch(batch);
  EXPECT_EQ(batch, rows);
  size_t next = 0;
  for (RowId row = 0; row < num_rows; ++row) {
    const bool present = next < rows.size() && rows[next] == row;
    ASSERT_EQ(index.rank(row), next) << row;
    ASSERT_EQ(index.contains(row), present) << row;
    if (present) ++next;
  }
  std::vector<RowId> iterated;
  // for_each_present_row must yield exactly the written rows, in order and without repeats.
  index.for_each_present_row([&](RowId row) { iterated.push_back(row); });
  EXPECT_EQ(iterated, rows);
}

TEST(OptionalIndexTest, SelectInWordFindsTheNthSetBit) {
  struct Case {
    uint64_t word;
    uint32_t n;
    uint32_t expected;
  };
  // 0b1011000 has bits 3, 4 and 6 set, so the set bit with n = 2 is 6. 0xFF00 has bits 8 to 15, so
  // n = 8 runs out of set bits and gives 64, as does any n past the last set bit.
  const std::vector<Case> cases = {
      {1, 0, 0},           {0x8000000000000000ull, 0, 63}, {0b1011000, 2, 6},
      {~0ull, 63, 63},     {~0ull, 64, 64},                {0, 0, 64},
      {0xFF00, 7, 15},     {0xFF00, 8, 64},                {0x0101010101010101ull, 5, 40},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(select_in_word(c.word, c.n), c.expected) << c.word << " " << c.n;
  }
  // Against clearing the lowest set bit n times, on seeded random words of
  // every density.
  std::mt19937_64 rng(11);
  for (int i = 0; i < 20000; ++i) {
    uint64_t word = rng();
    // The extra ANDs thin the word and the OR on every third word thickens it, so both sparse and
    // dense words occur; n goes up to 65 to cover the out-of-range answer.
    for (int k = 0, m = static_cast<int>(rng() % 4); k < m; ++k) word &= rng();
    if (i % 3 == 0) word |= rng();
    const uint32_t n = static_cast<uint32_t>(rng() % 66);
    uint64_t rest = word;
    for (uint32_t k = 0; k < n && rest != 0; ++k) rest &= rest - 1;
    // Reference: after the n lowest set bits are cleared, the answer is the lowest remaining set
    // bit; when none is left, or n is 64 or more, the answer is 64.
    const uint32_t expected = rest == 0 || n >= 64 ? 64 : static_cast<uint32_t>(__builtin_ctzll(rest));
    ASSERT_EQ(select_in_word(word, n), expected) << word << " " << n;
  }
}

}  // namespace
}  // namespace morvane::column_index
