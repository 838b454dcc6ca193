// Table tests of the u128 compact space: which blanks are removed, the codes
// and widths that result, range filters at blank boundaries, read errors.
#include <gtest/gtest.h>

#include <vector>

#include "morvane/column_values/compact_space.h"
#include "morvane/column_values/monotonic_mapping.h"
#include "morvane/column_values/u128_column_values.h"
#include "morvane/common/vint.h"

namespace morvane::column_values {
namespace {

// A write failure is recorded as a test failure, but the bytes written so far are still returned.
std::vector<uint8_t> serialize(const std::vector<u128>& values) {
  std::vector<uint8_t> bytes;
  VecWriter writer(bytes);
  EXPECT_TRUE(serialize_column_values_u128(values, writer).has_value());
  return bytes;
}

// On failure the error message is attached to the failed expectation.
std::shared_ptr<const CompactSpaceDecompressor> open(const std::vector<uint8_t>& bytes) {
  auto column = CompactSpaceDecompressor::open(OwnedBytes::from_vector(bytes));
  EXPECT_TRUE(column.has_value()) << column.error().message();
  return std::move(column).value();
}

// The width byte of the footer (after the flags and three VIntU128s).
uint8_t width_of(const std::vector<uint8_t>& bytes) {
  // The last four bytes hold the footer length, little-endian; the footer sits just before them.
  const uint32_t footer_len = load_u32_le(bytes.data() + bytes.size() - 4);
  ByteReader footer(std::span<const uint8_t>(bytes).subspan(bytes.size() - 4 - footer_len));
  EXPECT_TRUE(footer.read_u64_le().has_value());
  // The three VIntU128s are only read past, not checked.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(VIntU128::deserialize(footer).has_value());
  return *footer.read_u8();
}

// Builds the IPv4-mapped IPv6 form: ten zero bytes, two 0xFF bytes, then the four octets (checked
// against 0xFFFF << 32 below).
u128 ipv4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  return ip_octets_to_u128({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, a, b, c, d});
}

struct ExpectedRange {
  u128 start;
  u128 end;
  uint32_t first_code;
};

TEST(CompactSpaceTest, BuildsRangesCodesAndWidths) {
  // 2^40 apart needs more than 32-bit codes, so a blank this size is removed whatever its cost.
  const u128 far = u128{1} << 40;
  struct Case {
    const char* name;
    std::vector<u128> values;
    std::vector<ExpectedRange> ranges;
    uint8_t width;
  };
  // Codes start at 1, so the width is the bit length of the highest code. Single address: code 1,
  // 1 bit. 500..510 kept whole: codes 1..11, 4 bits; split: codes 1 and 2, 2 bits. 7..13: codes
  // 1..7, 3 bits. No values: the range 0..=0, code 1, 1 bit.
  const std::vector<Case> cases = {
      {"single address", {ipv4(10, 0, 0, 1)}, {{ipv4(10, 0, 0, 1), ipv4(10, 0, 0, 1), 1}}, 1},
      // More than 2^32 apart: the blank between them must go.
      {"two far addresses", {1000, 1000 + far}, {{1000, 1000, 1}, {1000 + far, 1000 + far, 2}}, 2},
      // 10 apart, once each: the blank saves 2 bits on 2 values, less than 36.
      {"two near addresses", {500, 510}, {{500, 510, 1}}, 4},
      // Stored 100 times each, the same blank saves 200 bits: removed.
      {"two near addresses, many times",
       [] {
         std::vector<u128> v;
         for (int i = 0; i < 100; ++i) {
           v.push_back(500);
           v.push_back(510);
         }
         return v;
       }(),
       {{500, 500, 1}, {510, 510, 2}},
       2},
      // Gaps of 2 absent values are never blanks.
      {"small gaps stay", {7, 10, 13}, {{7, 13, 1}}, 3},
      {"zero and max", {0, U128_MAX}, {{0, 0, 1}, {U128_MAX, U128_MAX, 2}}, 2},
      {"no values", {}, {{0, 0, 1}}, 1},
  };
  // Each case is checked three ways: the ranges with their first codes, the width byte in the
  // footer, and every value read back by row.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> bytes = serialize(c.values);
    const auto column = open(bytes);
    const auto& ranges = column->compact_space().ranges();
    ASSERT_EQ(ranges.size(), c.ranges.size());
    for (size_t i = 0; i < ranges.size(); ++i) {
      EXPECT_TRUE(ranges[i].start == c.ranges[i].start);
      EXPECT_TRUE(ranges[i].end == c.ranges[i].end);
      EXPECT_EQ(ranges[i].first_code, c.ranges[i].first_code);
    }
    EXPECT_EQ(width_of(bytes), c.width);
    for (RowId i = 0; i < c.values.size(); ++i) EXPECT_TRUE(column->get_val(i) == c.values[i]);
  }
}

TEST(CompactSpaceTest, RangeFilterBoundsInBlanks) {
  // Ranges {100}, {200}, {300} (each value stored often enough to split).
  std::vector<u128> values;
  for (int i = 0; i < 60; ++i) {
    values.push_back(100);
    values.push_back(200);
    values.push_back(300);
  }
  const auto column = open(serialize(values));
  // Three ranges show that both blanks were removed, so the bounds below at 120, 150, 180, 250 and
  // 101 really fall in blanks.
  ASSERT_EQ(column->compact_space().ranges().size(), 3u);
  struct Case {
    const char* name;
    u128 start;
    u128 end;
    size_t expected_rows;
  };
  // Rows cycle 100, 200, 300, so each value has 60 rows. 150..250 covers only 200, giving 60 rows;
  // 101..max covers 200 and 300, giving 120 rows; reversed bounds give none.
  const std::vector<Case> cases = {
      {"both in one blank", 120, 180, 0},
      {"below everything", 0, 99, 0},
      {"above everything", 301, U128_MAX, 0},
      {"reversed", 300, 100, 0},
      {"blank to blank across a range", 150, 250, 60},
      {"exact bounds", 100, 200, 120},
      {"from a blank to the top", 101, U128_MAX, 120},
      {"everything", 0, U128_MAX, 180},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<RowId> rows;
    // The row range 0..1000 covers all 180 rows.
    column->get_row_ids_for_value_range({c.start, c.end}, {0, 1000}, rows);
    EXPECT_EQ(rows.size(), c.expected_rows);
    // Besides the count, every returned row must hold a value inside the filter.
    for (const RowId r : rows) {
      EXPECT_TRUE(c.start <= values[r] && values[r] <= c.end);
    }
  }
}

// Octets are read big-endian, so the last octet is the least significant: ...0,1 against ...1,0 is
// 0x100 - 1 = 255 apart.
TEST(CompactSpaceTest, IpOctetsMapInAddressOrder) {
  const std::array<uint8_t, 16> low = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  const std::array<uint8_t, 16> high = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0};
  EXPECT_TRUE(ip_octets_to_u128(low) < ip_octets_to_u128(high));
  EXPECT_TRUE(ip_octets_to_u128(high) - ip_octets_to_u128(low) == 255);
  EXPECT_EQ(u128_to_ip_octets(ip_octets_to_u128(low)), low);
  EXPECT_TRUE(ipv4(10, 0, 0, 1) == ((u128{0xFFFF} << 32) | 0x0A000001u));
}

TEST(CompactSpaceTest, RejectsBadInput) {
  const std::vector<uint8_t> valid = serialize({5, 6, 7});
  // Byte 1 is the codec byte: a list of the single byte 0x83 fails on reading it.
  std::vector<uint8_t> unknown_codec = valid;
  unknown_codec[1] = 3;
  // The same list with its trailing footer length replaced.
  const auto with_footer_len = [&](uint32_t len) {
    std::vector<uint8_t> bytes = valid;
    for (size_t i = 0; i < 4; ++i) bytes[bytes.size() - 4 + i] = static_cast<uint8_t>(len >> (8 * i));
    return bytes;
  };
  // 7 is shorter than the 8-byte u64 that begins the footer.
  const std::vector<uint8_t> footer_too_short = with_footer_len(7);
  const std::vector<uint8_t> footer_too_long = with_footer_len(1000);
  // Puts a VInt count of 1,000,000 where the first byte of the valid list was, keeping the rest.
  // Opening must fail with UnexpectedEof.
  std::vector<uint8_t> huge_count = {};
  VInt::serialize_into_vec(1'000'000, huge_count);
  huge_count.insert(huge_count.end(), valid.begin() + 1, valid.end());
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    IoErrorKind kind;
    std::string message;
  };
  // Both the error kind and the exact message are checked for each case.
  const std::vector<Case> cases = {
      {"empty", {}, IoErrorKind::InvalidData, "Reach end of buffer while reading VInt"},
      {"no codec byte", {0x83}, IoErrorKind::UnexpectedEof, "failed to fill whole buffer"},
      {"codec 3", unknown_codec, IoErrorKind::InvalidData, "Unknown code `3`."},
      {"footer below 8", footer_too_short, IoErrorKind::InvalidData,
       "Reach end of buffer while reading VInt"},
      {"footer beyond bytes", footer_too_long, IoErrorKind::UnexpectedEof,
       "failed to fill whole buffer"},
      {"no footer length", {0x83, 1, 0}, IoErrorKind::UnexpectedEof, "failed to fill whole buffer"},
      {"count beyond codes", huge_count, IoErrorKind::UnexpectedEof, "failed to fill whole buffer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto column = CompactSpaceDecompressor::open(OwnedBytes::from_vector(c.bytes));
    ASSERT_FALSE(column.has_value());
    EXPECT_EQ(column.error().kind(), c.kind);
    EXPECT_EQ(column.error().message(), c.message);
  }
}

// Ranges 3..9, 20 and max-5..max get codes 1..7, 8 and 9..14. So 10 lies in a blank, 20 maps to 8,
// and code 9 maps to max-5. The last range ends at U128_MAX and must survive the delta encoding.
TEST(CompactSpaceTest, SerializedSpaceRoundTrips) {
  const CompactSpace space({{3, 9}, {20, 20}, {U128_MAX - 5, U128_MAX}});
  std::vector<uint8_t> bytes;
  space.serialize_into(bytes);
  ByteReader reader(bytes);
  auto read = CompactSpace::deserialize(reader);
  ASSERT_TRUE(read.has_value());
  ASSERT_EQ(read->ranges().size(), 3u);
  EXPECT_EQ(read->ranges()[1].first_code, 8u);
  EXPECT_EQ(read->ranges()[2].first_code, 9u);
  EXPECT_TRUE(read->ranges()[2].start == U128_MAX - 5);
  EXPECT_EQ(read->value_to_code(10), std::nullopt);
  EXPECT_EQ(read->value_to_code(20), 8u);
  EXPECT_TRUE(read->code_to_value(9) == U128_MAX - 5);
}

}  // namespace
}  // namespace morvane::column_values
