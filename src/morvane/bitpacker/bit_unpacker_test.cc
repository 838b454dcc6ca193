/*
 * Tests BitUnpacker against streams written by BitPacker: the mask for each width, the rejection
 * of widths 57 to 63 and above 64, get and get_batch round trips over every allowed width, and
 * get_ids_for_value_range checked against a linear scan. Each stream is copied into an
 * ExactStream, whose heap block ends exactly where the packed bytes end, so a read past the stream
 * lands outside the block. The random tests use fixed seeds, shown through SCOPED_TRACE, so that a
 * failing case can be replayed.
 */
#include "morvane/bitpacker/bit_unpacker.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "morvane/bitpacker/bit_packer.h"

namespace morvane::bitpacker {
namespace {

// Expected mask for a width, as the unpacker defines it; width 64 needs its own case because
// shifting a 64-bit one by 64 is undefined.
uint64_t mask_of(uint8_t w) { return w == 64 ? ~uint64_t{0} : (uint64_t{1} << w) - 1; }

// The packed stream in a heap block of exactly its length, so that
// AddressSanitizer reports any read past the end of the stream.
class ExactStream {
 public:
  // The length is taken from `packed` after close, so it is whatever BitPacker produced; five
  // 13-bit values give 9 bytes (see the slow-path test). An empty stream still gets a one-byte
  // block so that the pointer is not null, while bytes() reports length 0.
  ExactStream(const std::vector<uint64_t>& values, uint8_t width) {
    std::vector<uint8_t> packed;
    BitPacker packer;
    for (uint64_t v : values) packer.write(v, width, packed);
    packer.close(packed);
    len_ = packed.size();
    data_ = std::make_unique<uint8_t[]>(len_ == 0 ? 1 : len_);
    if (len_ > 0) std::memcpy(data_.get(), packed.data(), len_);
  }
  std::span<const uint8_t> bytes() const { return {data_.get(), len_}; }

 private:
  std::unique_ptr<uint8_t[]> data_;
  size_t len_ = 0;
};

// Reference answer by linear scan: rows are half-open [start, end) and values inclusive [start,
// end], so a reversed row or value range gives nothing, as the real call must.
std::vector<uint32_t> brute_force(const std::vector<uint64_t>& values,
                                  ValueRange<uint64_t> range, RowIdRange rows) {
  std::vector<uint32_t> out;
  for (uint32_t row = rows.start; row < rows.end; ++row) {
    if (range.start <= values[row] && values[row] <= range.end) out.push_back(row);
  }
  return out;
}

// Every width the constructor accepts: 0 through 56 and 64, 58 widths in all.
std::vector<uint8_t> allowed_widths() {
  std::vector<uint8_t> widths;
  for (uint8_t w = 0; w <= 56; ++w) widths.push_back(w);
  widths.push_back(64);
  return widths;
}

TEST(BitUnpackerTest, MaskFollowsTheWidth) {
  struct Row {
    uint8_t width;
    uint64_t mask;
  };
  for (Row row : {Row{0, 0}, Row{1, 1}, Row{7, 0x7F}, Row{32, 0xFFFFFFFF},
                  Row{56, (uint64_t{1} << 56) - 1}, Row{64, ~uint64_t{0}}}) {
    SCOPED_TRACE(static_cast<int>(row.width));
    const BitUnpacker unpacker(row.width);
    EXPECT_EQ(unpacker.num_bits(), row.width);
    EXPECT_EQ(unpacker.mask(), row.mask);
  }
}

// Walks all 256 byte values, so every rejected width is checked for both the error kind and the
// exact message.
TEST(BitUnpackerTest, TryNewRejectsWidths57To63AndAbove64) {
  for (int width = 0; width <= 255; ++width) {
    SCOPED_TRACE(width);
    auto unpacker = BitUnpacker::try_new(static_cast<uint8_t>(width));
    const bool allowed = width <= 56 || width == 64;
    ASSERT_EQ(static_cast<bool>(unpacker), allowed);
    if (!allowed) {
      EXPECT_EQ(unpacker.error().kind(), IoErrorKind::InvalidData);
      EXPECT_EQ(unpacker.error().message(),
                "assertion failed: num_bits <= 7 * 8 || num_bits == 64");
    }
  }
}

// The expected text is a regular expression, hence the escaped '*' and '|'.
TEST(BitUnpackerDeathTest, RejectsDisallowedWidths) {
  EXPECT_DEATH(BitUnpacker(57), "assertion failed: num_bits <= 7 \\* 8 \\|\\| num_bits == 64");
  EXPECT_DEATH(BitUnpacker(63), "assertion failed: num_bits <= 7 \\* 8 \\|\\| num_bits == 64");
}

TEST(BitUnpackerTest, GetReadsTheLastValueThroughTheSlowPath) {
  // Five 13-bit values: 65 bits, 9 bytes. The last value starts at byte 6,
  // less than 8 bytes before the end.
  const std::vector<uint64_t> values = {0x1ABC, 0x0001, 0x1FFF, 0x0F0F, 0x1555};
  const ExactStream stream(values, 13);
  ASSERT_EQ(stream.bytes().size(), 9u);
  const BitUnpacker unpacker(13);
  // Row 0 starts at byte 0 and 0 + 8 <= 9, so it takes the fast load; row 3 starts at bit 39, byte
  // 4, and 4 + 8 > 9, so it takes the slow path too.
  for (uint32_t i = 0; i < values.size(); ++i) EXPECT_EQ(unpacker.get(i, stream.bytes()), values[i]);
}

TEST(BitUnpackerTest, GetRoundTripsEveryWidth) {
  const uint32_t seed = 90210;
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937_64 rng(seed);
  for (uint8_t width : allowed_widths()) {
    for (size_t count : {size_t{1}, size_t{3}, size_t{8}, size_t{77}}) {
      SCOPED_TRACE("width " + std::to_string(width) + ", " + std::to_string(count) + " values");
      std::vector<uint64_t> values(count);
      for (uint64_t& v : values) v = rng() & mask_of(width);
      // The last row lies in the stream's final bytes, where get takes the slow path; setting all
      // of its bits catches a high bit dropped there. For width 0 this is 0 and the stream is
      // empty.
      values.back() = mask_of(width);
      const ExactStream stream(values, width);
      const BitUnpacker unpacker(width);
      for (uint32_t i = 0; i < count; ++i) ASSERT_EQ(unpacker.get(i, stream.bytes()), values[i]) << i;
    }
  }
}

// get_batch against get for every width, from unaligned and aligned starts
// up to the very end of an exactly sized stream (AddressSanitizer catches
// any load past it).
TEST(BitUnpackerTest, GetBatchMatchesGetForEveryWidth) {
  const uint32_t seed = 4242;
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937_64 rng(seed);
  for (uint8_t width : allowed_widths()) {
    for (size_t count : {size_t{0}, size_t{5}, size_t{8}, size_t{64}, size_t{203}}) {
      SCOPED_TRACE("width " + std::to_string(width) + ", " + std::to_string(count) + " values");
      std::vector<uint64_t> values(count);
      for (uint64_t& v : values) v = rng() & mask_of(width);
      const ExactStream stream(values, width);
      const BitUnpacker unpacker(width);
      for (const size_t start : {size_t{0}, size_t{1}, size_t{7}, size_t{8}, size_t{13}}) {
        // start == count is allowed and yields only empty batches at the very end of the data.
        if (start > count) continue;
        for (const size_t len : {count - start, (count - start) / 2, size_t{0}}) {
          // Filled with a marker so that an entry get_batch never writes fails the comparison.
          std::vector<uint64_t> got(len, 0xDEAD);
          unpacker.get_batch(static_cast<uint32_t>(start), got, stream.bytes());
          ASSERT_TRUE(std::equal(got.begin(), got.end(), values.begin() + start))
              << "start " << start << " len " << len;
        }
      }
    }
  }
}

TEST(BitUnpackerDeathTest, GetBeyondTheDataStops) {
  const ExactStream stream({1, 2, 3}, 8);
  const BitUnpacker unpacker(8);
  // Row 4 of 8-bit values starts at byte 4, beyond the 3 bytes present, which breaks get's
  // precondition and must stop rather than read.
  EXPECT_DEATH((void)unpacker.get(4, stream.bytes()), "assertion failed");
}

TEST(GetIdsForValueRangeTest, MatchesBruteForceOnRandomData) {
  const uint32_t seed = 1234567;
  // Also printed, so the seed shows even when the failure comes from outside a SCOPED_TRACE.
  std::printf("GetIdsForValueRangeTest seed: %u\n", seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937_64 rng(seed);
  auto uniform = [&rng](uint64_t lo, uint64_t hi) {
    return std::uniform_int_distribution<uint64_t>(lo, hi)(rng);
  };
  std::vector<uint32_t> positions;
  for (uint8_t width : allowed_widths()) {
    const BitUnpacker unpacker(width);
    const uint64_t mask = mask_of(width);
    for (int trial = 0; trial < 12; ++trial) {
      // The first trial is large so that the 2000-row stream exercises long runs; the others stay
      // small so that the queries cover many widths quickly.
      const size_t count = trial == 0 ? 2000 : uniform(0, 300);
      std::vector<uint64_t> values(count);
      // Few distinct values half of the time, so that ranges hit many rows.
      const uint64_t spread = trial % 2 == 0 ? mask : (mask < 15 ? mask : 15);
      for (uint64_t& v : values) v = rng() & spread;
      const ExactStream stream(values, width);

      for (int query = 0; query < 20; ++query) {
        // Both ends are drawn within 0..count with row_end >= row_start, so every query stays
        // inside the data and must succeed.
        const uint32_t row_start = static_cast<uint32_t>(uniform(0, count));
        const uint32_t row_end = static_cast<uint32_t>(uniform(row_start, count));
        ValueRange<uint64_t> range{};
        switch (query % 5) {
          case 0:  // between two stored values
            if (count > 0) {
              range.start = values[uniform(0, count - 1)];
              range.end = values[uniform(0, count - 1)];
              if (range.start > range.end) std::swap(range.start, range.end);
            }
            break;
          case 1:  // one stored value
            range.start = range.end = count > 0 ? values[uniform(0, count - 1)] : 0;
            break;
          case 2:  // everything, end far beyond any 32-bit value
            range = {0, UINT64_MAX};
            break;
          case 3:  // arbitrary
            // The end can lie beyond mask, which the unpacker must accept like any other range.
            range.start = rng() & mask;
            range.end = range.start + (rng() & mask) / 2;
            break;
          case 4:  // start above 2^32 - 1
            // For widths up to 32 this checks the early empty answer; for wider columns it
            // exercises the full filter.
            range = {uniform(uint64_t{1} << 32, UINT64_MAX - 1), UINT64_MAX};
            break;
        }
        SCOPED_TRACE("width " + std::to_string(width) + ", rows " + std::to_string(row_start) +
                     ".." + std::to_string(row_end) + " of " + std::to_string(count) +
                     ", values " + std::to_string(range.start) + "..=" +
                     std::to_string(range.end));
        positions.assign(3, 42);  // stale content must be replaced
        ASSERT_TRUE(unpacker.get_ids_for_value_range(range, {row_start, row_end}, stream.bytes(),
                                                     positions));
        // Comparing whole vectors checks both the contents and the increasing order.
        ASSERT_EQ(positions, brute_force(values, range, {row_start, row_end}));
      }
    }
  }
}

// A 32-bit column whose values sit at the 32-bit limit: a range starting one above finds nothing,
// a range starting at the limit finds rows 0 and 2.
TEST(GetIdsForValueRangeTest, RangeStartingAbove32BitsFindsNothingInNarrowColumns) {
  const std::vector<uint64_t> narrow = {UINT32_MAX, 0, UINT32_MAX};
  const ExactStream narrow_stream(narrow, 32);
  std::vector<uint32_t> positions;
  ASSERT_TRUE(BitUnpacker(32).get_ids_for_value_range({uint64_t{1} << 32, UINT64_MAX}, {0, 3},
                                                      narrow_stream.bytes(), positions));
  EXPECT_TRUE(positions.empty());
  ASSERT_TRUE(BitUnpacker(32).get_ids_for_value_range({UINT32_MAX, UINT64_MAX}, {0, 3},
                                                      narrow_stream.bytes(), positions));
  EXPECT_EQ(positions, (std::vector<uint32_t>{0, 2}));

  // A wider column does hold such values.
  const std::vector<uint64_t> wide = {uint64_t{1} << 32, 5};
  // Width 33 can store 2^32, so the same range must find row 0 here.
  const ExactStream wide_stream(wide, 33);
  ASSERT_TRUE(BitUnpacker(33).get_ids_for_value_range({uint64_t{1} << 32, UINT64_MAX}, {0, 2},
                                                      wide_stream.bytes(), positions));
  EXPECT_EQ(positions, (std::vector<uint32_t>{0}));
}

// Width 0 stores every value as 0 and needs ceil(0 * 50 / 8) = 0 bytes, so an empty span is
// enough; a range containing 0 matches rows 3 to 49 (47 rows), one starting at 1 matches none.
TEST(GetIdsForValueRangeTest, WidthZeroMatchesAllRowsOrNone) {
  const BitUnpacker unpacker(0);
  const std::span<const uint8_t> no_data;
  std::vector<uint32_t> positions;
  ASSERT_TRUE(unpacker.get_ids_for_value_range({0, 5}, {3, 50}, no_data, positions));
  ASSERT_EQ(positions.size(), 47u);
  EXPECT_EQ(positions.front(), 3u);
  EXPECT_EQ(positions.back(), 49u);
  ASSERT_TRUE(unpacker.get_ids_for_value_range({1, 5}, {3, 50}, no_data, positions));
  EXPECT_TRUE(positions.empty());
}

TEST(GetIdsForValueRangeTest, ShortDataIsAnErrorNotAnOverread) {
  // Ten 5-bit values: 50 bits in 7 bytes. Rows up to 11 still fit in 7 bytes
  // (55 bits; row 10 reads the zero padding); 12 rows need 8.
  const ExactStream stream(std::vector<uint64_t>(10, 3), 5);
  ASSERT_EQ(stream.bytes().size(), 7u);
  std::vector<uint32_t> positions;
  ASSERT_TRUE(BitUnpacker(5).get_ids_for_value_range({0, 3}, {0, 11}, stream.bytes(), positions));
  EXPECT_EQ(positions.size(), 11u);

  // Width 5 with 12 rows needs ceil(60 / 8) = 8 bytes and width 40 needs 60 bytes; both exceed the
  // 7 present, and the stale contents of `positions` must be cleared on failure.
  for (uint8_t width : {uint8_t{5}, uint8_t{40}}) {
    SCOPED_TRACE(static_cast<int>(width));
    positions.assign(4, 1);
    auto result = BitUnpacker(width).get_ids_for_value_range({0, UINT64_MAX}, {0, 12},
                                                             stream.bytes(), positions);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), IoErrorKind::InvalidData);
    EXPECT_EQ(result.error().message(), "Requested index is out of bounds.");
    EXPECT_TRUE(positions.empty());
  }
}

// Covers an empty row range, a reversed row range and a reversed value range; each replaces the
// stale entry with nothing.
TEST(GetIdsForValueRangeTest, EmptyRangesGiveNothing) {
  const ExactStream stream({1, 2, 3, 4}, 3);
  const BitUnpacker unpacker(3);
  std::vector<uint32_t> positions = {9};
  ASSERT_TRUE(unpacker.get_ids_for_value_range({0, 7}, {2, 2}, stream.bytes(), positions));
  EXPECT_TRUE(positions.empty());
  ASSERT_TRUE(unpacker.get_ids_for_value_range({0, 7}, {3, 1}, stream.bytes(), positions));
  EXPECT_TRUE(positions.empty());
  ASSERT_TRUE(unpacker.get_ids_for_value_range({3, 2}, {0, 4}, stream.bytes(), positions));
  EXPECT_TRUE(positions.empty());
}

}  // namespace
}  // namespace morvane::bitpacker
