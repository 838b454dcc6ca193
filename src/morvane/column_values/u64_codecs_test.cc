// Table tests of the u64 codecs: header fields, codec choice, exact byte
// layouts for small lists, and read errors.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "morvane/bitpacker/bit_packer.h"
#include "morvane/column_values/blockwise_linear_codec.h"
#include "morvane/column_values/column_stats.h"
#include "morvane/column_values/u64_based_column_values.h"
#include "morvane/common/vint.h"

namespace morvane::column_values {
namespace {

// Serializes into a byte vector, recording a failed write as a test failure but still returning
// the bytes written.
std::vector<uint8_t> serialize(const std::vector<uint64_t>& values,
                               std::span<const CodecType> codecs) {
  std::vector<uint8_t> bytes;
  VecWriter writer(bytes);
  const IoResult result = serialize_u64_based_column_values(values, codecs, writer);
  EXPECT_TRUE(result.has_value());
  return bytes;
}

U64ColumnValues open(std::vector<uint8_t> bytes) {
  auto column = load_u64_based_column_values(OwnedBytes::from_vector(std::move(bytes)));
  EXPECT_TRUE(column.has_value()) << column.error().message();
  return std::move(column).value();
}

// Reads every value in row order.
std::vector<uint64_t> read_all(const ColumnValues<uint64_t>& column) {
  std::vector<uint64_t> out;
  for (const uint64_t v : column.iter()) out.push_back(v);
  return out;
}

// Feeds values one at a time, unlike the batched pass of the serializer.
ColumnStats stats_of(const std::vector<uint64_t>& values) {
  StatsCollector collector;
  for (const uint64_t v : values) collector.collect(v);
  return collector.stats();
}

// ColumnStats fields are gcd, min, max and row count. The gcd is taken over differences from the
// minimum: {4, 10, 19} differ by 6 and 15, giving 3. With no non-zero difference (empty, one
// value, constant) it is 1, and {0, UINT64_MAX} gives UINT64_MAX.
TEST(ColumnStatsTest, CollectsGcdMinMaxAndCount) {
  struct Case {
    const char* name;
    std::vector<uint64_t> values;
    ColumnStats expected;
  };
  const std::vector<Case> cases = {
      {"empty", {}, {1, 0, 0, 0}},
      {"one value", {42}, {1, 42, 42, 1}},
      {"constant", {7, 7, 7}, {1, 7, 7, 3}},
      {"tens", {10, 20, 30}, {10, 10, 30, 3}},
      {"unsorted multiples", {35, 14, 21, 7}, {7, 7, 35, 4}},
      {"coprime steps", {4, 10, 19}, {3, 4, 19, 3}},
      {"around first", {100, 94, 109}, {3, 94, 109, 3}},
      {"extremes", {0, UINT64_MAX}, {UINT64_MAX, 0, UINT64_MAX, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(stats_of(c.values), c.expected);
  }
}

// Stats are written as min, gcd, amplitude (max - min) / gcd and count: 1000, 10, 300, 70000.
// num_bytes must predict that size exactly, and reading must consume every byte.
TEST(ColumnStatsTest, RoundTripsAndMeasuresItself) {
  const ColumnStats stats{10, 1000, 1000 + 10 * 300, 70000};
  std::vector<uint8_t> bytes;
  VecWriter writer(bytes);
  ASSERT_TRUE(stats.serialize(writer).has_value());
  // VInt lengths: 1000 -> 2, 10 -> 1, 300 -> 2, 70000 -> 3.
  EXPECT_EQ(bytes.size(), 8u);
  EXPECT_EQ(stats.num_bytes(), bytes.size());
  ByteReader reader(bytes);
  auto read = ColumnStats::deserialize(reader);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, stats);
  EXPECT_TRUE(reader.is_empty());
}

// Each case writes raw VInts in the order min, gcd, amplitude, count. In "max overflows", min
// UINT64_MAX - 1 plus gcd 2 times amplitude 2 exceeds u64; the last case has a row count of 2^32.
TEST(ColumnStatsTest, RejectsDamagedHeaders) {
  struct Case {
    const char* name;
    std::vector<uint64_t> vints;
    IoErrorKind kind;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"gcd zero", {5, 0, 3, 4}, IoErrorKind::InvalidData, "GCD of 0 is forbidden"},
      {"truncated", {5, 1, 3}, IoErrorKind::InvalidData, "Reach end of buffer while reading VInt"},
      {"max overflows", {UINT64_MAX - 1, 2, 2, 4}, IoErrorKind::InvalidData, "Invalid data"},
      {"row count above u32", {0, 1, 0, uint64_t{1} << 32}, IoErrorKind::InvalidData,
       "Invalid data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes;
    for (const uint64_t v : c.vints) VInt::serialize_into_vec(v, bytes);
    ByteReader reader(bytes);
    auto read = ColumnStats::deserialize(reader);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().kind(), c.kind);
    EXPECT_EQ(read.error().message(), c.message);
  }
}

// One value has amplitude 0, so width 0: the output is the tag 0 plus the four stats VInts, with
// no code bytes.
TEST(U64CodecTest, OneValueIsBitpackedWithNoData) {
  const std::vector<uint64_t> values = {123456789};
  const std::vector<uint8_t> bytes = serialize(values, VALUE_CODECS);
  std::vector<uint8_t> expected = {0};
  for (const uint64_t v : {uint64_t{123456789}, uint64_t{1}, uint64_t{0}, uint64_t{1}}) {
    VInt::serialize_into_vec(v, expected);
  }
  EXPECT_EQ(bytes, expected);
  const U64ColumnValues column = open(bytes);
  EXPECT_EQ(read_all(*column), values);
  EXPECT_EQ(column->min_value(), 123456789u);
  EXPECT_EQ(column->max_value(), 123456789u);
}

TEST(U64CodecTest, GcdNormalisesBitpackedEntries) {
  // 10, 20, 30: gcd 10, amplitude 2, width 2; entries 0, 1, 2 -> 0b10'01'00.
  const std::vector<uint64_t> values = {10, 20, 30};
  const std::vector<uint8_t> bytes = serialize(values, VALUE_CODECS);
  // A VInt under 128 is one byte with the high bit set, hence 0x80 | 10; 0x24 holds the entries
  // starting from the low bits.
  const std::vector<uint8_t> expected = {0, 0x80 | 10, 0x80 | 10, 0x80 | 2, 0x80 | 3, 0x24};
  EXPECT_EQ(bytes, expected);
  EXPECT_EQ(read_all(*open(bytes)), values);
}

// The ramps start at 2^40, so bitpacked must store offsets 0..510 in 9 bits while an exact line
// needs width 0; the linear codec is expected only from 512 values. ramp_big adds i % 3 as noise
// to a step of 7.
TEST(U64CodecTest, CodecChoiceFollowsEstimates) {
  std::vector<uint64_t> ramp_511(511), ramp_512(512), ramp_big(5000);
  std::iota(ramp_511.begin(), ramp_511.end(), uint64_t{1} << 40);
  std::iota(ramp_512.begin(), ramp_512.end(), uint64_t{1} << 40);
  for (size_t i = 0; i < ramp_big.size(); ++i) ramp_big[i] = 1000 + i * 7 + (i % 3);
  std::vector<uint64_t> constant(2000, 99);
  struct Case {
    const char* name;
    const std::vector<uint64_t>& values;
    std::span<const CodecType> codecs;
    uint8_t expected_codec;
  };
  const std::vector<Case> cases = {
      {"511 values never linear", ramp_511, START_OFFSET_CODECS, 0},
      {"512 values may be linear", ramp_512, START_OFFSET_CODECS, 1},
      // Width 0 everywhere: bitpacked is smaller than any line.
      {"constant stays bitpacked", constant, START_OFFSET_CODECS, 0},
      {"constant stays bitpacked (blockwise)", constant, VALUE_CODECS, 0},
      {"noisy ramp is blockwise", ramp_big, VALUE_CODECS, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> bytes = serialize(c.values, c.codecs);
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(bytes[0], c.expected_codec);
    EXPECT_EQ(read_all(*open(bytes)), c.values);
  }
}

TEST(U64CodecTest, EqualEstimatesKeepTheEarlierCodec) {
  // 0, 128, ..., 1024: statistics take 5 bytes (min 0, gcd 128 in two bytes,
  // amplitude 8, count 9). Bitpacked: 9 entries of 4 bits = 5 bytes, so 10.
  // Blockwise: slope 128 * 2^32 (6 VInt bytes), intercept 0 (1), width 0 (1),
  // no data, 4 length bytes: 17, minus floor(7 * 9 * 0.125) = 7 for the gcd:
  // also 10. The earlier codec of the list wins the tie.
  std::vector<uint64_t> values(9);
  for (uint64_t i = 0; i < values.size(); ++i) values[i] = 128 * i;
  const std::array<CodecType, 2> blockwise_first = {CodecType::BlockwiseLinear,
                                                    CodecType::Bitpacked};
  EXPECT_EQ(serialize(values, VALUE_CODECS)[0], 0);
  EXPECT_EQ(serialize(values, blockwise_first)[0], 2);
  // 11 bytes is the tag plus the 10 estimated bytes, so the bitpacked estimate equals its real
  // size here.
  EXPECT_EQ(serialize(values, VALUE_CODECS).size(), 11u);
}

// The linear codec stores its slope right after the stats. The expected value is the bitwise
// complement of 3 * 2^32, a fall of 3 per step with 32 fractional bits.
TEST(U64CodecTest, DescendingListTrainsComplementSlope) {
  std::vector<uint64_t> values(1024);
  for (size_t i = 0; i < values.size(); ++i) values[i] = 1'000'000 - 3 * i;
  const std::array<CodecType, 1> linear = {CodecType::Linear};
  const std::vector<uint8_t> bytes = serialize(values, linear);
  ASSERT_EQ(bytes[0], 1);
  ByteReader reader(std::span<const uint8_t>(bytes).subspan(1));
  ASSERT_TRUE(ColumnStats::deserialize(reader).has_value());
  auto slope = VInt::deserialize_u64(reader);
  ASSERT_TRUE(slope.has_value());
  // The line is fitted to the first 512 values: a fall of 3 * 511 over 511 steps.
  EXPECT_EQ(*slope, ~((uint64_t{3 * 511} << 32) / 511));
  EXPECT_EQ(read_all(*open(bytes)), values);
}

TEST(U64CodecTest, BlockwiseSecondBlockStartsAfterFirstBlockBytes) {
  // 513 values: a noisy block 0 and a block 1 of one value.
  std::vector<uint64_t> values(513);
  // Multiples of 13 modulo 32 spread block 0 over 0..31, while block 1 holds only the value 7.
  for (size_t i = 0; i < 512; ++i) values[i] = (i * 13) % 32;
  values[512] = 7;
  const std::array<CodecType, 1> blockwise = {CodecType::BlockwiseLinear};
  const std::vector<uint8_t> bytes = serialize(values, blockwise);
  ASSERT_EQ(bytes[0], 2);
  // The final four bytes give the length of the block records.
  const uint32_t records_len = load_u32_le(bytes.data() + bytes.size() - 4);
  ByteReader reader(std::span<const uint8_t>(bytes).subspan(1));
  auto stats = ColumnStats::deserialize(reader);
  ASSERT_TRUE(stats.has_value());
  // After the stats come the code data, the records and the 4 length bytes.
  const size_t data_len = reader.len() - 4 - records_len;
  ByteReader records(reader.remaining().subspan(data_len, records_len));
  std::vector<uint8_t> widths;
  // Each block record is two VInts and then a width byte.
  while (!records.is_empty()) {
    ASSERT_TRUE(VInt::deserialize_u64(records).has_value());
    ASSERT_TRUE(VInt::deserialize_u64(records).has_value());
    widths.push_back(*records.read_u8());
  }
  ASSERT_EQ(widths.size(), 2u);
  // Block 1 (one value, width w1) starts at byte 64 * w0.
  EXPECT_EQ(data_len, 64u * widths[0] + (widths[1] + 7) / 8);
  EXPECT_EQ(read_all(*open(bytes)), values);
}

// Both codec lists must encode an empty list, and a filter over rows 0..10 must find nothing,
// since no rows exist.
TEST(U64CodecTest, EmptyListRoundTrips) {
  for (const auto& codecs : {VALUE_CODECS, START_OFFSET_CODECS}) {
    const std::vector<uint8_t> bytes = serialize({}, codecs);
    const U64ColumnValues column = open(bytes);
    EXPECT_EQ(column->num_vals(), 0u);
    std::vector<RowId> rows;
    column->get_row_ids_for_value_range({0, UINT64_MAX}, {0, 10}, rows);
    EXPECT_TRUE(rows.empty());
  }
}

// Linear is the only candidate and it declines three values, so no codec remains.
TEST(U64CodecTest, NoApplicableCodecIsAnError) {
  const std::vector<uint64_t> values = {1, 2, 3};
  const std::array<CodecType, 1> linear = {CodecType::Linear};
  std::vector<uint8_t> bytes;
  VecWriter writer(bytes);
  const IoResult result = serialize_u64_based_column_values(values, linear, writer);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), IoErrorKind::InvalidData);
  EXPECT_EQ(result.error().message(), "No available applicable codec.");
}

TEST(U64CodecTest, RejectsBadInput) {
  // gcd_zero is a bitpacked tag and stats with gcd 0. linear_wide has the linear tag, stats 0, 1,
  // 0, 1, two zero VInts and then a width byte of 57; linear_no_width lacks that byte.
  // short_stream has amplitude 255, so 8-bit entries: 100 values need 100 bytes, but 99 follow.
  // blockwise_many_blocks claims 4,000,000,000 rows and ends in four zero length bytes.
  std::vector<uint8_t> gcd_zero = {0};
  for (const uint64_t v : {uint64_t{5}, uint64_t{0}, uint64_t{0}, uint64_t{1}}) VInt::serialize_into_vec(v, gcd_zero);
  std::vector<uint8_t> linear_wide = {1};
  for (const uint64_t v : std::vector<uint64_t>{0, 1, 0, 1, 0, 0}) VInt::serialize_into_vec(v, linear_wide);
  linear_wide.push_back(57);
  std::vector<uint8_t> linear_no_width = {1};
  for (const uint64_t v : std::vector<uint64_t>{0, 1, 0, 1, 0, 0}) VInt::serialize_into_vec(v, linear_no_width);
  std::vector<uint8_t> short_stream = {0};
  for (const uint64_t v : std::vector<uint64_t>{0, 1, 255, 100}) VInt::serialize_into_vec(v, short_stream);
  short_stream.resize(short_stream.size() + 99);  // 100 bytes needed
  std::vector<uint8_t> blockwise_many_blocks = {2};
  for (const uint64_t v : std::vector<uint64_t>{0, 1, 0, 4'000'000'000}) VInt::serialize_into_vec(v, blockwise_many_blocks);
  for (int i = 0; i < 4; ++i) blockwise_many_blocks.push_back(0);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    IoErrorKind kind;
    std::string message;
  };
  // Codec 3 fails on the tag alone; the bytes after it are never read.
  const std::vector<Case> cases = {
      {"empty", {}, IoErrorKind::InvalidData, "Failed to read codec type"},
      {"codec 3", {3, 0x80, 0x81, 0x80, 0x80}, IoErrorKind::InvalidData,
       "Failed to read codec type"},
      {"codec 255", {255}, IoErrorKind::InvalidData, "Failed to read codec type"},
      {"gcd zero", gcd_zero, IoErrorKind::InvalidData, "GCD of 0 is forbidden"},
      {"truncated stats", {0, 0x80, 0x81}, IoErrorKind::InvalidData,
       "Reach end of buffer while reading VInt"},
      {"linear width 57", linear_wide, IoErrorKind::InvalidData,
       "assertion failed: num_bits <= 7 * 8 || num_bits == 64"},
      {"linear without width", linear_no_width, IoErrorKind::UnexpectedEof,
       "failed to fill whole buffer"},
      {"short bit stream", short_stream, IoErrorKind::UnexpectedEof, "failed to fill whole buffer"},
      {"blockwise count beyond bytes", blockwise_many_blocks, IoErrorKind::UnexpectedEof,
       "failed to fill whole buffer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto column = load_u64_based_column_values(OwnedBytes::from_vector(c.bytes));
    ASSERT_FALSE(column.has_value());
    EXPECT_EQ(column.error().kind(), c.kind);
    EXPECT_EQ(column.error().message(), c.message);
  }
}

// The values form a permutation of 100..190: row 0 holds 100, row 1 holds 170, row 2 holds 140.
TEST(U64CodecTest, BitpackedRangeFilterEdges) {
  // Values 100, 110, ..., 190 (gcd 10).
  std::vector<uint64_t> values(10);
  for (size_t i = 0; i < values.size(); ++i) values[i] = 100 + 10 * ((i * 7) % 10);
  const U64ColumnValues column = open(serialize(values, VALUE_CODECS));
  struct Case {
    const char* name;
    ValueRange<uint64_t> range;
    RowIdRange rows;
  };
  // "rounded bounds" 101..151 must match 110 through 150, and "between multiples" matches nothing.
  // "rows past the end" checks that rows beyond 10 are ignored.
  const std::vector<Case> cases = {
      {"reversed", {150, 140}, {0, 10}},
      {"below min", {0, 99}, {0, 10}},
      {"above max", {191, 1000}, {0, 10}},
      {"between multiples", {101, 109}, {0, 10}},
      {"rounded bounds", {101, 151}, {0, 10}},
      {"exact bounds", {110, 150}, {0, 10}},
      {"everything", {0, UINT64_MAX}, {0, 10}},
      {"row sub-range", {0, UINT64_MAX}, {3, 7}},
      {"rows past the end", {120, 180}, {5, 100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<RowId> expected;
    // The expected rows are found by brute force over the plain values, with the row range clamped
    // to the 10 rows.
    for (RowId r = c.rows.start; r < std::min<RowId>(c.rows.end, 10); ++r) {
      if (c.range.start <= values[r] && values[r] <= c.range.end) expected.push_back(r);
    }
    // The 999 sentinel must stay first, showing that matches are appended and existing entries are
    // kept.
    std::vector<RowId> got = {999};  // results are appended
    column->get_row_ids_for_value_range(c.range, c.rows, got);
    expected.insert(expected.begin(), 999);
    EXPECT_EQ(got, expected);
  }
}

}  // namespace
}  // namespace morvane::column_values
