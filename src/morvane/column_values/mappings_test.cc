// Order-preserving mappings, typed value lists over them, the fast divisor,
// line fitting and merged value sources.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "morvane/column_values/fast_divisor.h"
#include "morvane/column_values/line.h"
#include "morvane/column_values/merged_column_values.h"
#include "morvane/column_values/typed_column_values.h"
#include "morvane/column_values/vec_column.h"

namespace morvane::column_values {
namespace {

// For i64, flipping the sign bit sends -1 (all ones) to 0x7FFF... and 0 to 2^63. +0.0 has all bits
// clear, so its sign bit gets set. -0.0 has only the sign bit, so all its bits are inverted, which
// lands it exactly one below +0.0.
TEST(MonotonicMappingTest, KnownImages) {
  EXPECT_EQ(i64_to_u64(-1), 0x7FFFFFFFFFFFFFFFull);
  EXPECT_EQ(i64_to_u64(0), 0x8000000000000000ull);
  EXPECT_EQ(i64_to_u64(std::numeric_limits<int64_t>::min()), 0u);
  EXPECT_EQ(i64_to_u64(std::numeric_limits<int64_t>::max()), UINT64_MAX);
  EXPECT_EQ(f64_to_u64(0.0), 0x8000000000000000ull);
  EXPECT_EQ(f64_to_u64(-0.0), 0x7FFFFFFFFFFFFFFFull);
  EXPECT_LT(f64_to_u64(-0.0), f64_to_u64(0.0));
  EXPECT_EQ(MonotonicallyMappableToU64<bool>::to_u64(false), 0u);
  EXPECT_EQ(MonotonicallyMappableToU64<bool>::to_u64(true), 1u);
}

// Each list is in increasing order; its images must be too, and map back.
template <class T>
void expect_strictly_increasing_round_trip(const std::vector<T>& ascending) {
  using Mapping = MonotonicallyMappableToU64<T>;
  // Checking neighbours is enough, because strict increase between each adjacent pair gives strict
  // increase over the whole list.
  for (size_t i = 0; i < ascending.size(); ++i) {
    const uint64_t image = Mapping::to_u64(ascending[i]);
    if (i > 0) {
      EXPECT_LT(Mapping::to_u64(ascending[i - 1]), image) << i;
    }
    // to_u64 is injective, so equal images mean the value came back.
    EXPECT_EQ(Mapping::to_u64(Mapping::from_u64(image)), image) << i;
  }
}

// -0.0 and 0.0 compare equal as doubles, but both appear in order here. The check is on their
// images, which differ by one, so the mapping must keep the sign of zero.
TEST(MonotonicMappingTest, PreservesOrderAndRoundTrips) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  expect_strictly_increasing_round_trip<double>(
      {-inf, -std::numeric_limits<double>::max(), -1e300, -2.5, -1.0,
       -std::numeric_limits<double>::denorm_min(), -0.0, 0.0,
       std::numeric_limits<double>::denorm_min(), 1e-300, 1.0, 2.5, 1e300, inf});
  expect_strictly_increasing_round_trip<int64_t>(
      {std::numeric_limits<int64_t>::min(), -1'000'000'000'000, -2, -1, 0, 1, 2,
       std::numeric_limits<int64_t>::max()});
  expect_strictly_increasing_round_trip<uint64_t>({0, 1, UINT64_MAX});
  expect_strictly_increasing_round_trip<bool>({false, true});
  expect_strictly_increasing_round_trip<DateTime>(
      {DateTime::min(), DateTime::from_timestamp_nanos(-1), DateTime::from_timestamp_nanos(0),
       DateTime::from_timestamp_nanos(1'700'000'000'000'000'000), DateTime::max()});
}

// Writes the values with the codec types in VALUE_CODECS on offer, then reads the same bytes back,
// so each test passes through the writer, the reader and the typed mapping.
template <class T>
std::shared_ptr<const ColumnValues<T>> write_and_open(std::span<const T> values) {
  std::vector<uint8_t> bytes;
  VecWriter writer(bytes);
  EXPECT_TRUE(serialize_column_values<T>(SpanIterable<T>(values), VALUE_CODECS, writer).has_value());
  auto column = load_column_values<T>(OwnedBytes::from_vector(std::move(bytes)));
  EXPECT_TRUE(column.has_value());
  return std::move(column).value();
}

// Ranges are inclusive at both ends and follow the type's own order. [-5, 0] takes -5, 0 and -1
// (rows 0, 3 and 5). [-1.0, 2.0] takes 1.5, -0.0 and 0.0.
TEST(TypedColumnValuesTest, SignedAndFloatColumnsFilterInTheirOwnOrder) {
  const std::vector<int64_t> ints = {-5, 3, -100, 0, 42, -1};
  const auto int_column = write_and_open<int64_t>(ints);
  EXPECT_EQ(int_column->min_value(), -100);
  EXPECT_EQ(int_column->max_value(), 42);
  for (RowId i = 0; i < ints.size(); ++i) EXPECT_EQ(int_column->get_val(i), ints[i]);
  std::vector<RowId> rows;
  int_column->get_row_ids_for_value_range({-5, 0}, {0, 6}, rows);
  EXPECT_EQ(rows, (std::vector<RowId>{0, 3, 5}));

  const std::vector<double> floats = {1.5, -0.0, -2.25, 0.0, 1e10};
  const auto float_column = write_and_open<double>(floats);
  EXPECT_EQ(float_column->min_value(), -2.25);
  EXPECT_EQ(float_column->max_value(), 1e10);
  rows.clear();
  float_column->get_row_ids_for_value_range({-1.0, 2.0}, {0, 5}, rows);
  EXPECT_EQ(rows, (std::vector<RowId>{0, 1, 3}));
  rows.clear();
  // [+0.0, +0.0] excludes -0.0, which sorts just below it.
  float_column->get_row_ids_for_value_range({0.0, 0.0}, {0, 5}, rows);
  EXPECT_EQ(rows, (std::vector<RowId>{3}));

  const bool bools[] = {true, false, true};
  const auto bool_column = write_and_open<bool>(bools);
  rows.clear();
  // true maps to 1, so the range [1, 1] picks the rows holding true.
  bool_column->get_row_ids_for_value_range({true, true}, {0, 3}, rows);
  EXPECT_EQ(rows, (std::vector<RowId>{0, 2}));
}

// The fast divisor must agree with / and % for each pair. The fixed divisors sit at 1, at powers
// of two, and on either side of 2^32, 2^63 and the u64 maximum.
TEST(DividerU64Test, EqualsTrueDivision) {
  std::mt19937_64 rng(7);
  std::vector<uint64_t> divisors = {1, 2, 3, 5, 6, 7, 10, 641, 1000, (uint64_t{1} << 32) - 1,
                                    (uint64_t{1} << 32) + 1, (uint64_t{1} << 63) - 1,
                                    uint64_t{1} << 63, (uint64_t{1} << 63) + 1, UINT64_MAX - 1,
                                    UINT64_MAX};
  // This parses as (rng() >> k) | 1, which gives random odd divisors of every bit width and never
  // zero.
  for (int i = 0; i < 40; ++i) divisors.push_back(rng() >> (rng() % 64) | 1);
  for (int i = 0; i < 10; ++i) divisors.push_back(uint64_t{1} << (rng() % 64));
  for (const uint64_t d : divisors) {
    const DividerU64 divider(d);
    // 2 * d wraps for d above 2^63, which is harmless because the expected value is n / d of
    // whatever n results. UINT64_MAX / d * d is the largest multiple of d that fits.
    std::vector<uint64_t> dividends = {0, 1, d - 1, d, d + 1, 2 * d, 2 * d - 1, UINT64_MAX,
                                       UINT64_MAX - 1, UINT64_MAX / d * d, UINT64_MAX / d * d - 1};
    for (int i = 0; i < 200; ++i) dividends.push_back(rng() >> (rng() % 64));
    for (const uint64_t n : dividends) {
      ASSERT_EQ(divider.divide(n), n / d) << n << " / " << d;
      ASSERT_EQ(divider.divides(n), n % d == 0) << n << " % " << d;
    }
  }
}

// Each residual must lie in [0, max_residual], so for these lists the trained line never lies
// above a value. With one value, the line is 0 and the whole value is left as the residual.
TEST(LineTest, TrainedLinesLeaveSmallNonNegativeResiduals) {
  struct Case {
    const char* name;
    std::vector<uint64_t> values;
    uint64_t max_residual;
  };
  std::vector<uint64_t> steps(100), falling(100), noisy(100);
  for (uint64_t i = 0; i < 100; ++i) {
    steps[i] = 1000 + 7 * i;
    falling[i] = 5'000'000 - 13 * i;
    // The term (i * 7919) % 5 adds 0 to 4 to each value of a slope-3 ramp.
    noisy[i] = 1'000'000'000 + 3 * i + (i * 7919) % 5;
  }
  const std::vector<Case> cases = {
      {"one value", {12345}, 12345},  // the line is 0, 0
      {"rising", steps, 1},
      {"falling", falling, 1},
      {"noisy", noisy, 8},
      {"wraps near zero", {3, 2, 1, 0}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Line line = Line::train(c.values);
    for (size_t i = 0; i < c.values.size(); ++i) {
      // The subtraction wraps. A value below the line gives a huge difference and fails the bound,
      // which is how a negative residual is caught.
      EXPECT_LE(c.values[i] - line.eval(static_cast<RowId>(i)), c.max_residual) << i;
    }
  }
  // One value: slope and intercept are both 0.
  EXPECT_EQ(Line::train(std::vector<uint64_t>{77}), (Line{0, 0}));
}

TEST(LineTest, LinIsAnArithmeticShiftOfTheWrappingProduct) {
  // The slope has 32 fraction bits, as the half case below shows. ~(3 << 32) is -3 * 2^32 - 1, and
  // its arithmetic shift right by 32 floors to -4 rather than -3. So eval(1) = 100 - 4 = 96.
  const Line falling{~(uint64_t{3} << 32), 100};  // slope just below -3
  EXPECT_EQ(falling.lin(0), 0u);
  EXPECT_EQ(falling.lin(1), static_cast<uint64_t>(-4));
  EXPECT_EQ(falling.eval(1), 96u);
  const Line half{uint64_t{1} << 31, 0};  // slope 0.5
  EXPECT_EQ(half.lin(3), 1u);
  EXPECT_EQ(half.lin(4), 2u);
}

TEST(MergedColumnValuesTest, FollowsTheMergedRowOrder) {
  using Column = std::shared_ptr<const ColumnValues<uint64_t>>;
  const std::vector<Column> columns = {
      std::make_shared<VecColumn<uint64_t>>(std::vector<uint64_t>{10, 11, 12}),
      nullptr,  // a segment without the column
      std::make_shared<VecColumn<uint64_t>>(std::vector<uint64_t>{20, 21, 22, 23}),
  };
  const auto collect = [](const Iterable<uint64_t>& values) {
    std::vector<uint64_t> out;
    values.for_each([&](uint64_t v) { out.push_back(v); });
    return out;
  };
  // Stacked order concatenates segments 0 and 2 and skips the null segment 1.
  EXPECT_EQ(collect(MergedColumnValues<uint64_t>::stacked(columns)),
            (std::vector<uint64_t>{10, 11, 12, 20, 21, 22, 23}));

  // The row (1, 5) is skipped because its segment is null, so row 5 is never read. The other pairs
  // give 23, 10, 20 and 12, which mixes two segments in one batch.
  const std::vector<SegmentRow> rows = {{2, 3}, {0, 0}, {1, 5}, {2, 0}, {0, 2}};
  EXPECT_EQ(collect(MergedColumnValues<uint64_t>::shuffled(columns, rows)),
            (std::vector<uint64_t>{23, 10, 20, 12}));

  // Multi-valued rows: row r of segment 2 owns values [r, r + 2) clipped.
  const auto two_values = [](uint32_t segment, RowId row) {
    const RowId end = segment == 2 ? std::min<RowId>(row + 2, 4) : row + 1;
    return RowIdRange{row, end};
  };
  // (2, 0) now owns positions 0 and 1, giving 20 and 21. (2, 3) is clipped to [3, 4) by the
  // column's four values.
  EXPECT_EQ(collect(MergedColumnValues<uint64_t>::shuffled(columns, rows, two_values)),
            (std::vector<uint64_t>{23, 10, 20, 21, 12}));
}

}  // namespace
}  // namespace morvane::column_values
