// Batch forms against the per-value reads: get_range, get_vals, get_vals_opt
// and the range filter of every codec, of the typed (mapped) views and of the
// u128 compact space must give exactly what get_val gives one value at a
// time; the batched iterables (span, column, mapped, merged) must yield the
// model's values in order. Seeded; the seed is printed.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "morvane/column_values/iterable.h"
#include "morvane/column_values/merged_column_values.h"
#include "morvane/column_values/test_columns.h"
#include "morvane/column_values/typed_column_values.h"
#include "morvane/column_values/u128_column_values.h"
#include "morvane/column_values/u64_based_column_values.h"
#include "morvane/column_values/vec_column.h"

namespace morvane::column_values {
namespace {

using testing::all_distributions;
using testing::Distribution;
using testing::distribution_name;

constexpr uint64_t SEED = 0xba7c'4e5du;

// Starts and lengths around the block sizes of the readers (128-value filter
// chunks, 256-value mapping chunks, 512-value blockwise blocks).
std::vector<std::pair<RowId, size_t>> ranges_to_read(RowId n, std::mt19937_64& rng) {
  std::vector<std::pair<RowId, size_t>> out;
  for (const RowId start : {0u, 1u, 127u, 255u, 511u, 512u, 513u}) {
    for (const size_t len : {size_t{0}, size_t{1}, size_t{129}, size_t{257}, size_t{1030}}) {
      if (start + len <= n) out.push_back({start, len});
    }
  }
  for (int i = 0; i < 4 && n > 0; ++i) {
    const RowId start = static_cast<RowId>(rng() % n);
    out.push_back({start, static_cast<size_t>(rng() % (n - start + 1))});
  }
  out.push_back({0, n});
  return out;
}

// Scattered positions: sorted (as collectors give them) and in random order,
// more than one 256-value chunk.
std::vector<std::vector<RowId>> index_lists(RowId n, std::mt19937_64& rng) {
  if (n == 0) return {{}};
  std::vector<RowId> random(600);
  for (RowId& idx : random) idx = static_cast<RowId>(rng() % n);
  std::vector<RowId> sorted = random;
  std::sort(sorted.begin(), sorted.end());
  return {{}, {n - 1}, random, sorted};
}

// Values compared as the lists order and store them: doubles by their u64
// image (so NaNs compare equal to themselves and sort at the ends).
template <class T>
auto order_key(T value) {
  if constexpr (std::is_same_v<T, double>) {
    return f64_to_u64(value);
  } else {
    return value;
  }
}

template <class T>
bool same(T a, T b) {
  return order_key(a) == order_key(b);
}

// Every batch form of `column` against its own get_val.
template <class T>
void check_batches_match_get_val(const ColumnValues<T>& column, std::mt19937_64& rng) {
  const RowId n = column.num_vals();
  std::vector<T> expected(n);
  for (RowId i = 0; i < n; ++i) expected[i] = column.get_val(i);

  for (const auto& [start, len] : ranges_to_read(n, rng)) {
    SCOPED_TRACE("get_range start " + std::to_string(start) + " len " + std::to_string(len));
    std::vector<T> got(len);
    column.get_range(start, got);
    ASSERT_TRUE(std::equal(got.begin(), got.end(), expected.begin() + start, same<T>));
  }
  for (const std::vector<RowId>& indexes : index_lists(n, rng)) {
    SCOPED_TRACE("get_vals of " + std::to_string(indexes.size()) + " positions");
    std::vector<T> got(indexes.size());
    column.get_vals(indexes, got);
    std::vector<std::optional<T>> got_opt(indexes.size());
    column.get_vals_opt(indexes, got_opt);
    for (size_t i = 0; i < indexes.size(); ++i) {
      ASSERT_TRUE(same(got[i], expected[indexes[i]])) << i;
      ASSERT_TRUE(got_opt[i].has_value() && same(*got_opt[i], expected[indexes[i]])) << i;
    }
  }
  // Value ranges from stored values, row ranges with unaligned edges.
  for (int q = 0; q < 6 && n > 0; ++q) {
    T low = expected[rng() % n];
    T high = expected[rng() % n];
    if (order_key(high) < order_key(low)) std::swap(low, high);
    const RowId row_start = static_cast<RowId>(rng() % n);
    const RowIdRange rows = q % 2 == 0 ? RowIdRange{0, n} : RowIdRange{row_start, n + 3};
    std::vector<RowId> want;
    for (RowId r = rows.start; r < std::min(rows.end, n); ++r) {
      if (order_key(low) <= order_key(expected[r]) && order_key(expected[r]) <= order_key(high)) {
        want.push_back(r);
      }
    }
    // Appends after what the caller already holds.
    std::vector<RowId> got = {7};
    column.get_row_ids_for_value_range({low, high}, rows, got);
    want.insert(want.begin(), 7);
    ASSERT_EQ(got, want) << "range filter query " << q;
  }
}

std::vector<uint8_t> encode_u64(const std::vector<uint64_t>& values,
                                std::span<const CodecType> codecs) {
  std::vector<uint8_t> bytes;
  VecWriter writer(bytes);
  EXPECT_TRUE(serialize_u64_based_column_values(values, codecs, writer).has_value());
  return bytes;
}

TEST(BatchReadsTest, EveryCodecAndTypedViewMatchesGetVal) {
  std::cout << "seed " << SEED << "\n";
  std::mt19937_64 rng(SEED);
  const CodecType codecs[] = {CodecType::Bitpacked, CodecType::Linear, CodecType::BlockwiseLinear};
  size_t num_checked = 0;
  for (const CodecType codec : codecs) {
    for (const Distribution d : all_distributions()) {
      for (const size_t n : {size_t{1}, size_t{513}, size_t{1600}}) {
        if (codec == CodecType::Linear && n < 512) continue;  // needs a fitted line
        SCOPED_TRACE("codec " + std::to_string(static_cast<int>(codec)) + " " +
                     distribution_name(d) + " n=" + std::to_string(n));
        const std::vector<uint64_t> values = testing::make_u64_column(d, n, rng);
        const std::vector<uint8_t> bytes = encode_u64(values, std::span(&codec, 1));
        ASSERT_EQ(bytes.at(0), static_cast<uint8_t>(codec));
        auto column = load_u64_based_column_values(OwnedBytes::from_vector(bytes));
        ASSERT_TRUE(column.has_value());
        for (RowId i = 0; i < n; ++i) ASSERT_EQ((*column)->get_val(i), values[i]);
        check_batches_match_get_val(**column, rng);
        auto as_i64 = load_column_values<int64_t>(OwnedBytes::from_vector(bytes));
        ASSERT_TRUE(as_i64.has_value());
        check_batches_match_get_val(**as_i64, rng);
        auto as_f64 = load_column_values<double>(OwnedBytes::from_vector(bytes));
        ASSERT_TRUE(as_f64.has_value());
        check_batches_match_get_val(**as_f64, rng);
        auto as_date = load_column_values<DateTime>(OwnedBytes::from_vector(bytes));
        ASSERT_TRUE(as_date.has_value());
        std::vector<DateTime> dates(n);
        (*as_date)->get_range(0, dates);
        for (RowId i = 0; i < n; ++i) ASSERT_TRUE(dates[i] == (*as_date)->get_val(i));
        ++num_checked;
      }
    }
  }
  EXPECT_EQ(num_checked, 3 * all_distributions().size() * 3 - all_distributions().size());
}

TEST(BatchReadsTest, CompactSpaceAndVecColumnMatchGetVal) {
  std::mt19937_64 rng(SEED + 1);
  for (const Distribution d : all_distributions()) {
    SCOPED_TRACE(distribution_name(d));
    const std::vector<u128> values = testing::make_u128_column(d, 700, rng);
    std::vector<uint8_t> bytes;
    VecWriter writer(bytes);
    ASSERT_TRUE(serialize_column_values_u128(values, writer).has_value());
    auto column = CompactSpaceDecompressor::open(OwnedBytes::from_vector(bytes));
    ASSERT_TRUE(column.has_value());
    for (RowId i = 0; i < values.size(); ++i) ASSERT_TRUE((*column)->get_val(i) == values[i]);
    check_batches_match_get_val<u128>(**column, rng);
    auto codes = open_u128_as_compact_u64(OwnedBytes::from_vector(bytes));
    ASSERT_TRUE(codes.has_value());
    check_batches_match_get_val(**codes, rng);
  }
  const VecColumn<uint64_t> vec(testing::make_u64_column(Distribution::Random, 900, rng));
  check_batches_match_get_val(vec, rng);
}

// Concatenates the batches of `source`, checking that none is empty.
template <class T>
std::vector<T> drain(const Iterable<T>& source) {
  std::vector<T> out;
  source.for_each_batch([&](std::span<const T> batch) {
    EXPECT_FALSE(batch.empty());
    out.insert(out.end(), batch.begin(), batch.end());
  });
  // The per-value form yields the same.
  std::vector<T> one_by_one;
  source.for_each([&](T value) { one_by_one.push_back(value); });
  EXPECT_TRUE(out == one_by_one);
  return out;
}

TEST(BatchedIterablesTest, SpanColumnAndMappedSourcesYieldEveryValue) {
  std::mt19937_64 rng(SEED + 2);
  for (const size_t n : {size_t{0}, size_t{1}, size_t{256}, size_t{257}, size_t{1000}}) {
    SCOPED_TRACE("n=" + std::to_string(n));
    const std::vector<uint64_t> values = testing::make_u64_column(Distribution::Random, n, rng);
    EXPECT_EQ(drain<uint64_t>(SpanIterable<uint64_t>(values)), values);
    const VecColumn<uint64_t> column(values);
    EXPECT_EQ(drain<uint64_t>(ColumnValuesIterable<uint64_t>(column)), values);

    std::vector<int64_t> signed_values(n);
    for (size_t i = 0; i < n; ++i) signed_values[i] = static_cast<int64_t>(values[i]);
    const SpanIterable<int64_t> signed_source(signed_values);
    std::vector<uint64_t> mapped = drain<uint64_t>(MappedToU64Iterable<int64_t>(signed_source));
    ASSERT_EQ(mapped.size(), n);
    for (size_t i = 0; i < n; ++i) EXPECT_EQ(mapped[i], i64_to_u64(signed_values[i]));
  }
}

// A merge of several segments (some without the column) in a random row
// order with one or several values per row, against the model: the rows'
// values read one by one with get_val.
TEST(BatchedIterablesTest, ShuffledMergeMatchesTheModel) {
  std::cout << "seed " << SEED + 3 << "\n";
  std::mt19937_64 rng(SEED + 3);
  for (const size_t num_segments : {size_t{1}, size_t{3}, size_t{40}}) {
    for (const bool multivalued : {false, true}) {
      SCOPED_TRACE(std::to_string(num_segments) + " segments, multivalued " +
                   std::to_string(multivalued));
      ColumnValuesList<uint64_t> columns;
      std::vector<std::vector<uint64_t>> segment_values;
      std::vector<SegmentRow> rows;
      for (size_t s = 0; s < num_segments; ++s) {
        const size_t n = 400 + rng() % 400;
        segment_values.push_back(testing::make_u64_column(Distribution::Random, n, rng));
        const bool has_column = num_segments == 1 || rng() % 5 != 0;
        columns.push_back(has_column ? std::make_shared<VecColumn<uint64_t>>(segment_values[s])
                                     : nullptr);
        for (RowId r = 0; r < n; ++r) rows.push_back({static_cast<uint32_t>(s), r});
      }
      std::shuffle(rows.begin(), rows.end(), rng);
      // Multivalued: row r owns values [r, r + r % 3) of its segment, clipped.
      const auto range_of_row = [&](uint32_t segment, RowId row) {
        if (!multivalued) return RowIdRange{row, row + 1};
        const RowId end =
            std::min<RowId>(row + row % 3, static_cast<RowId>(segment_values[segment].size()));
        return RowIdRange{row, std::max(row, end)};
      };
      std::vector<uint64_t> model;
      for (const SegmentRow& row : rows) {
        if (columns[row.segment_ord] == nullptr) continue;
        const RowIdRange range = range_of_row(row.segment_ord, row.row_id);
        for (RowId i = range.start; i < range.end; ++i) {
          model.push_back(columns[row.segment_ord]->get_val(i));
        }
      }
      ASSERT_GT(model.size(), ITERABLE_BATCH_LEN);  // several batches
      EXPECT_EQ(
          drain<uint64_t>(MergedColumnValues<uint64_t>::shuffled(columns, rows, range_of_row)),
          model);

      std::vector<uint64_t> stacked_model;
      for (const auto& column : columns) {
        if (column == nullptr) continue;
        for (RowId i = 0; i < column->num_vals(); ++i) stacked_model.push_back(column->get_val(i));
      }
      EXPECT_EQ(drain<uint64_t>(MergedColumnValues<uint64_t>::stacked(columns)), stacked_model);

      // Writing from the merge gives the bytes of writing the model.
      std::vector<uint8_t> from_merge;
      VecWriter merge_writer(from_merge);
      ASSERT_TRUE(serialize_u64_based_column_values(
                      MergedColumnValues<uint64_t>::shuffled(columns, rows, range_of_row),
                      VALUE_CODECS, merge_writer)
                      .has_value());
      EXPECT_EQ(from_merge, encode_u64(model, VALUE_CODECS));
    }
  }
}

}  // namespace
}  // namespace morvane::column_values
