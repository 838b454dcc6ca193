/*
 * Tests two value types. BoundsRange::map_bound must keep each bound's kind and call the mapper
 * only for sides that hold a value. ByteCount::to_string must pick the largest decimal unit not
 * above the count and print two decimals.
 */
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "morvane/common/bounds_range.h"
#include "morvane/common/byte_count.h"

namespace morvane {
namespace {

TEST(BoundsRangeTest, MapBoundKeepsTheKinds) {
  const BoundsRange<int> range(Bound<int>::excluded(-3), Bound<int>::included(7));
  const BoundsRange<std::string> mapped =
      range.map_bound([](int v) { return std::to_string(v * 2); });
  EXPECT_EQ(mapped.lower_bound.kind(), BoundKind::Excluded);
  EXPECT_EQ(mapped.lower_bound.value(), "-6");
  EXPECT_EQ(mapped.upper_bound.kind(), BoundKind::Included);
  EXPECT_EQ(mapped.upper_bound.value(), "14");

  int calls = 0;
  const BoundsRange<uint64_t> open(Bound<uint64_t>::unbounded(), Bound<uint64_t>::excluded(5));
  auto shifted = open.map_bound([&calls](uint64_t v) {
    ++calls;
    return v ^ (uint64_t{1} << 63);
  });
  EXPECT_TRUE(shifted.lower_bound.is_unbounded());
  // 5 ^ 2^63 only sets the top bit, so the mapped excluded bound is 9223372036854775813.
  EXPECT_EQ(shifted.upper_bound, Bound<uint64_t>::excluded(5 ^ (uint64_t{1} << 63)));
  EXPECT_EQ(calls, 1) << "an unbounded side has no value to map";
  EXPECT_TRUE(BoundsRange<int>().is_unbounded());
}

TEST(ByteCountTest, RendersWithTheLargestUnitNotAboveIt) {
  struct Row {
    uint64_t bytes;
    const char* expected;
  };
  // Units step by 1000. The 999,999 row prints 999.99 KB rather than 1000.00 KB, so the fraction
  // is cut rather than rounded, and UINT64_MAX stays in PB.
  const Row rows[] = {
      {0, "0 B"},
      {999, "999 B"},
      {1000, "1.00 KB"},
      {1500, "1.50 KB"},
      {999'999, "999.99 KB"},
      {1'000'000, "1.00 MB"},
      {2'340'000'000, "2.34 GB"},
      {5'000'000'000'000, "5.00 TB"},
      {UINT64_MAX, "18446.74 PB"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.bytes);
    EXPECT_EQ(ByteCount(row.bytes).to_string(), row.expected);
  }
  EXPECT_EQ((ByteCount(600) + ByteCount(400)).to_string(), "1.00 KB");
}

}  // namespace
}  // namespace morvane
