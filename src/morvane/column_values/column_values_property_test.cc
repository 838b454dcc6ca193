// Property tests: seeded random lists of every distribution, written with
// every codec (and the u128 compact space), read back and range-filtered
// against a brute-force scan of the original values.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "morvane/column_values/bitpacked_codec.h"
#include "morvane/column_values/column_stats.h"
#include "morvane/column_values/test_columns.h"
#include "morvane/column_values/u128_column_values.h"
#include "morvane/column_values/u64_based_column_values.h"

namespace morvane::column_values {
namespace {

using testing::all_distributions;
using testing::Distribution;
using testing::distribution_name;

// Fixed seed, printed by the first test, so a failing run can be repeated.
constexpr uint64_t SEED = 0x5eed'c01u;

// Reference answer: row end clipped to the list length, value bounds inclusive; a reversed range
// matches nothing because both comparisons cannot hold.
template <class T>
std::vector<RowId> brute_force(const std::vector<T>& values, ValueRange<T> range, RowIdRange rows) {
  std::vector<RowId> out;
  const RowId end = std::min<RowId>(rows.end, static_cast<RowId>(values.size()));
  for (RowId r = rows.start; r < end; ++r) {
    if (range.start <= values[r] && values[r] <= range.end) out.push_back(r);
  }
  return out;
}

// Value ranges worth asking: around stored values, random, everything,
// reversed, and outside the stored bounds.
template <class T, class Random>
std::vector<ValueRange<T>> queries_for(const std::vector<T>& values, std::mt19937_64& rng,
                                       Random random_value) {
  // Large lists get fewer queries: each one is checked by a full scan.
  const int num_random = values.size() > 10'000 ? 3 : 12;
  // Always asked, even for an empty list: the whole u64 or u128 range, only the maximum value, and
  // only zero.
  std::vector<ValueRange<T>> ranges = {{T{0}, ~T{0}}, {~T{0}, ~T{0}}, {T{0}, T{0}}};
  if (values.empty()) return ranges;
  const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
  // Ranges just below the smallest and just above the largest stored value, which must match no
  // row.
  if (*lo > 0) ranges.push_back({T{0}, *lo - 1});
  if (*hi < ~T{0}) ranges.push_back({*hi + 1, ~T{0}});
  for (int i = 0; i < num_random; ++i) {
    T a = values[rng() % values.size()];
    T b = values[rng() % values.size()];
    if (b < a) std::swap(a, b);
    ranges.push_back({a, b});
    if (a < b) {
      // The strict interior of [a, b]; skipped when a == b because a + 1 would exceed b - 1 by
      // two.
      ranges.push_back({a + 1, b - 1});
    }
    ranges.push_back({b, a});  // reversed unless equal
    T c = random_value();
    T d = random_value();
    if (d < c) std::swap(c, d);
    ranges.push_back({c, d});
  }
  return ranges;
}

// Row ranges past the end (clipped), starting exactly at the end (empty), and two random ones with
// a < n and b <= n, possibly empty.
std::vector<RowIdRange> row_ranges_for(RowId n, std::mt19937_64& rng) {
  std::vector<RowIdRange> rows = {{0, n + 100}, {n, n + 5}};
  for (int i = 0; i < 2 && n > 0; ++i) {
    RowId a = static_cast<RowId>(rng() % n);
    RowId b = static_cast<RowId>(rng() % (n + 1));
    if (b < a) std::swap(a, b);
    rows.push_back({a, b});
  }
  return rows;
}

struct CodecList {
  const char* name;
  std::vector<CodecType> codecs;
};

const std::vector<CodecList>& codec_lists() {
  static const std::vector<CodecList> lists = {
      {"Bitpacked", {CodecType::Bitpacked}},
      {"Linear", {CodecType::Linear}},
      {"BlockwiseLinear", {CodecType::BlockwiseLinear}},
      {"ValueCodecs", {VALUE_CODECS.begin(), VALUE_CODECS.end()}},
      {"StartOffsetCodecs", {START_OFFSET_CODECS.begin(), START_OFFSET_CODECS.end()}},
  };
  return lists;
}

// Writes, reopens and checks every read path of one u64 list.
void check_u64_round_trip(const std::vector<uint64_t>& values, const CodecList& list,
                          std::mt19937_64& rng) {
  std::vector<uint8_t> bytes;
  VecWriter writer(bytes);
  const IoResult written = serialize_u64_based_column_values(values, list.codecs, writer);
  // The test expects a list restricted to Linear to be refused below 512 values.
  const bool linear_only = list.codecs.size() == 1 && list.codecs[0] == CodecType::Linear;
  if (linear_only && values.size() < 512) {
    ASSERT_FALSE(written.has_value());
    return;
  }
  ASSERT_TRUE(written.has_value()) << written.error().message();

  // Bitpacked and linear estimates are exact sizes. The blockwise estimate is
  // made on the raw values: with a gcd of 1 only its block intercepts differ
  // (up to 9 VInt bytes per block). With a larger gcd the raw lines and the
  // flat log2(gcd)-bit reduction can be far from the written size either way,
  // so no bound is checked there.
  StatsCollector collector;
  for (const uint64_t v : values) collector.collect(v);
  const ColumnStats stats = collector.stats();
  // The first written byte is the codec type the writer picked.
  const auto chosen = codec_type_from_code(bytes[0]);
  ASSERT_TRUE(chosen.has_value());
  auto codec_estimator = estimator(*chosen);
  for (const uint64_t v : values) codec_estimator->collect(v);
  codec_estimator->finalize();
  const std::optional<uint64_t> estimate = codec_estimator->estimate(stats);
  ASSERT_TRUE(estimate.has_value());
  // Everything after the codec-type byte.
  const uint64_t actual = bytes.size() - 1;
  if (*chosen != CodecType::BlockwiseLinear) {
    EXPECT_EQ(*estimate, actual);
  } else if (stats.gcd == 1) {
    // One 9-byte allowance per 512-value block, e.g. 1025 values give 3 blocks and a slack of 27
    // bytes.
    const uint64_t slack = 9 * ((values.size() + 511) / 512);
    EXPECT_LE(*estimate, actual + slack);
    EXPECT_LE(actual, *estimate + slack);
  }
  // No codec of the list is estimated smaller than the chosen one.
  for (const CodecType other : list.codecs) {
    auto other_estimator = estimator(other);
    for (const uint64_t v : values) other_estimator->collect(v);
    other_estimator->finalize();
    const auto other_estimate = other_estimator->estimate(stats);
    if (other_estimate) {
      EXPECT_LE(*estimate, *other_estimate);
    }
  }

  auto opened = load_u64_based_column_values(OwnedBytes::from_vector(bytes));
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  const ColumnValues<uint64_t>& column = **opened;
  ASSERT_EQ(column.num_vals(), values.size());
  // FAIL reports the first mismatch and returns from this function.
  for (RowId i = 0; i < values.size(); ++i) {
    if (column.get_val(i) != values[i]) {
      FAIL() << "value " << i << ": " << column.get_val(i) << " != " << values[i];
    }
  }
  // The stored bounds may be loose, so only containment is checked.
  if (!values.empty()) {
    EXPECT_LE(column.min_value(), *std::min_element(values.begin(), values.end()));
    EXPECT_GE(column.max_value(), *std::max_element(values.begin(), values.end()));
    // Up to 37 random positions, repeats allowed, checked through both batch getters.
    std::vector<RowId> picks(std::min<size_t>(values.size(), 37));
    for (auto& p : picks) p = static_cast<RowId>(rng() % values.size());
    std::vector<uint64_t> got(picks.size());
    column.get_vals(picks, got);
    std::vector<std::optional<uint64_t>> got_opt(picks.size());
    column.get_vals_opt(picks, got_opt);
    for (size_t i = 0; i < picks.size(); ++i) {
      EXPECT_EQ(got[i], values[picks[i]]);
      EXPECT_EQ(got_opt[i], values[picks[i]]);
    }
    const RowId start = static_cast<RowId>(rng() % values.size());
    // At least one value is read, since start < values.size().
    std::vector<uint64_t> range_out(std::min<size_t>(values.size() - start, 1500));
    column.get_range(start, range_out);
    EXPECT_TRUE(std::equal(range_out.begin(), range_out.end(), values.begin() + start));
  }

  // Random bounds are drawn from the full u64 range.
  const auto queries = queries_for<uint64_t>(values, rng, [&] { return rng(); });
  const auto rows = row_ranges_for(static_cast<RowId>(values.size()), rng);
  for (const auto& range : queries) {
    for (const RowIdRange& row_range : rows) {
      std::vector<RowId> got;
      column.get_row_ids_for_value_range(range, row_range, got);
      if (got != brute_force(values, range, row_range)) {
        FAIL() << "range [" << range.start << ", " << range.end << "] rows [" << row_range.start
               << ", " << row_range.end << ")";
      }
    }
  }
}

// Sizes straddle the 512-value block boundary (511, 512, 513, 1025).
TEST(U64CodecPropertyTest, EveryCodecReadsBackAndFiltersLikeAScan) {
  std::mt19937_64 rng(SEED);
  std::cout << "seed " << SEED << "\n";
  const std::vector<size_t> sizes = {1, 2, 3, 7, 511, 512, 513, 1025, 2000};
  for (const CodecList& list : codec_lists()) {
    for (const Distribution d : all_distributions()) {
      for (const size_t n : sizes) {
        SCOPED_TRACE(std::string(list.name) + " " + distribution_name(d) + " n=" +
                     std::to_string(n));
        check_u64_round_trip(testing::make_u64_column(d, n, rng), list, rng);
        // A fatal ASSERT inside the helper only leaves the helper, so the loop is stopped here to
        // avoid a cascade of follow-on failures.
        if (::testing::Test::HasFatalFailure()) return;
      }
    }
  }
}

TEST(U64CodecPropertyTest, LargeColumnPerCodec) {
  std::mt19937_64 rng(SEED + 1);
  // One large list; the other codecs get medium ones.
  SCOPED_TRACE("ValueCodecs NoisyRamp 300000");
  // Index 3 of codec_lists() is the ValueCodecs list.
  check_u64_round_trip(testing::make_u64_column(Distribution::NoisyRamp, 300'000, rng),
                       codec_lists()[3], rng);
  for (const CodecList& list : codec_lists()) {
    SCOPED_TRACE(std::string(list.name) + " SmallRangeWithGcd 20000");
    check_u64_round_trip(testing::make_u64_column(Distribution::SmallRangeWithGcd, 20'000, rng),
                         list, rng);
  }
}

void check_u128_round_trip(const std::vector<u128>& values, std::mt19937_64& rng) {
  std::vector<uint8_t> bytes;
  VecWriter writer(bytes);
  ASSERT_TRUE(serialize_column_values_u128(values, writer).has_value());
  auto opened = CompactSpaceDecompressor::open(OwnedBytes::from_vector(bytes));
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  const CompactSpaceDecompressor& column = **opened;
  ASSERT_EQ(column.num_vals(), values.size());
  for (RowId i = 0; i < values.size(); ++i) {
    if (column.get_val(i) != values[i]) FAIL() << "value " << i;
  }
  // Two 64-bit draws fill the high and low halves of a random u128.
  const auto u128_random = [&] { return (u128{rng()} << 64) | rng(); };
  const auto queries = queries_for<u128>(values, rng, u128_random);
  const auto rows = row_ranges_for(static_cast<RowId>(values.size()), rng);
  for (const auto& range : queries) {
    for (const RowIdRange& row_range : rows) {
      std::vector<RowId> got;
      column.get_row_ids_for_value_range(range, row_range, got);
      if (got != brute_force(values, range, row_range)) FAIL() << "u128 range filter";
    }
  }

  // The u64 accessor sees the codes, which preserve the order of the values.
  auto accessor = open_u128_as_compact_u64(OwnedBytes::from_vector(bytes));
  ASSERT_TRUE(accessor.has_value());
  std::vector<uint64_t> codes(values.size());
  for (RowId i = 0; i < values.size(); ++i) codes[i] = (*accessor)->get_val(i);
  for (RowId i = 1; i < values.size(); ++i) {
    // Codes must keep both strict order and equality of neighbouring values.
    EXPECT_EQ(values[i - 1] < values[i], codes[i - 1] < codes[i]);
    EXPECT_EQ(values[i - 1] == values[i], codes[i - 1] == codes[i]);
  }
  if (!values.empty()) {
    EXPECT_EQ((*accessor)->min_value(), *std::min_element(codes.begin(), codes.end()));
    EXPECT_EQ((*accessor)->max_value(), *std::max_element(codes.begin(), codes.end()));
  }
  // Random code bounds stay below 4096, near the small codes actually produced.
  const auto code_queries = queries_for<uint64_t>(codes, rng, [&] { return rng() % 4096; });
  for (const auto& range : code_queries) {
    for (const RowIdRange& row_range : rows) {
      std::vector<RowId> got;
      (*accessor)->get_row_ids_for_value_range(range, row_range, got);
      if (got != brute_force(codes, range, row_range)) FAIL() << "code range filter";
    }
  }
}

TEST(U128CompactSpacePropertyTest, ReadsBackAndFiltersLikeAScan) {
  std::mt19937_64 rng(SEED + 2);
  for (const Distribution d : all_distributions()) {
    // Size 0 exercises the empty-space path of the compact space.
    for (const size_t n : {size_t{0}, size_t{1}, size_t{2}, size_t{5}, size_t{100}, size_t{3000}}) {
      SCOPED_TRACE(distribution_name(d) + " n=" + std::to_string(n));
      check_u128_round_trip(testing::make_u128_column(d, n, rng), rng);
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
  SCOPED_TRACE("large random");
  check_u128_round_trip(testing::make_u128_column(Distribution::HugeGaps, 50'000, rng), rng);
}

}  // namespace
}  // namespace morvane::column_values
