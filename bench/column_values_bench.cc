// Throughput of the column value codecs: random and sequential value reads,
// batch reads (get_range, get_vals) directly and through a typed (i64) view,
// range filtering (rows scanned per second), per codec; writing a list from a
// plain span and from a shuffled merge of two lists; plus the u128 compact
// space.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "morvane/column_values/merged_column_values.h"
#include "morvane/column_values/typed_column_values.h"
#include "morvane/column_values/u128_column_values.h"
#include "morvane/column_values/u64_based_column_values.h"

namespace {

using morvane::OwnedBytes;
using morvane::RowId;
using morvane::RowIdRange;
using morvane::ValueRange;
using morvane::VecWriter;
using morvane::u128;
using namespace morvane::column_values;

// 262,144 rows in every column.
constexpr uint32_t NUM_ROWS = 1 << 18;

// A noisy ramp with a gcd of 8: every codec can encode it, the linear ones
// with narrow residuals.
std::vector<uint64_t> make_values() {
  std::mt19937_64 rng(42);
  std::vector<uint64_t> values(NUM_ROWS);
  // Row i holds 8 × (1,000,000 + 3i + noise), with noise in [0, 999]. Row 0 falls in [8,000,000,
  // 8,007,992], and the largest possible value is 8 × 1,787,428 = 14,299,424. On average a value
  // rises by 24 per row.
  for (uint32_t i = 0; i < NUM_ROWS; ++i) values[i] = 8 * (1'000'000 + 3 * uint64_t{i} + rng() % 1000);
  return values;
}

const std::vector<uint64_t>& bench_values() {
  // The values are built once, on first use, and shared by every benchmark and every encode.
  static const std::vector<uint64_t> values = make_values();
  return values;
}

std::vector<uint8_t> encode_with(CodecType codec) {
  std::vector<uint8_t> bytes;
  VecWriter writer(bytes);
  // A one-codec candidate list, so the stored encoding is the codec the benchmark argument asks
  // for.
  const CodecType codecs[] = {codec};
  // Aborts if encoding fails, because every benchmark relies on a valid column.
  if (!serialize_u64_based_column_values(bench_values(), codecs, writer).has_value()) std::abort();
  return bytes;
}

U64ColumnValues open_with(CodecType codec) {
  // Each open encodes afresh, outside the timed loop.
  auto column = load_u64_based_column_values(OwnedBytes::from_vector(encode_with(codec)));
  if (!column.has_value()) std::abort();
  return std::move(column).value();
}

// The same stored list seen as i64 values (a MonotonicMappingColumn).
std::shared_ptr<const ColumnValues<int64_t>> open_i64_with(CodecType codec) {
  // The same bytes as open_with, loaded with int64_t as the value type.
  auto column = load_column_values<int64_t>(OwnedBytes::from_vector(encode_with(codec)));
  if (!column.has_value()) std::abort();
  return std::move(column).value();
}

std::vector<RowId> scrambled_rows() {
  std::vector<RowId> rows(NUM_ROWS);
  std::mt19937 rng(7);
  // Rows are drawn with replacement, so some rows repeat and others are never read.
  for (RowId& row : rows) row = rng() % NUM_ROWS;
  return rows;
}

void BM_GetValRandom(benchmark::State& state) {
  const U64ColumnValues column = open_with(static_cast<CodecType>(state.range(0)));
  const std::vector<RowId> rows = scrambled_rows();
  for (auto _ : state) {
    uint64_t sum = 0;
    // Summing ties each read to the result, so none is dropped.
    for (const RowId row : rows) sum += column->get_val(row);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * NUM_ROWS);
}

void BM_GetValSequential(benchmark::State& state) {
  const U64ColumnValues column = open_with(static_cast<CodecType>(state.range(0)));
  for (auto _ : state) {
    uint64_t sum = 0;
    for (RowId row = 0; row < NUM_ROWS; ++row) sum += column->get_val(row);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * NUM_ROWS);
}

void BM_GetRange(benchmark::State& state) {
  const U64ColumnValues column = open_with(static_cast<CodecType>(state.range(0)));
  std::vector<uint64_t> out(NUM_ROWS);
  for (auto _ : state) {
    // out holds NUM_ROWS values, one per row, starting at row 0.
    column->get_range(0, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * NUM_ROWS);
}

// Batch read of scattered rows (sorted, as a collector hands them over).
void BM_GetVals(benchmark::State& state) {
  const U64ColumnValues column = open_with(static_cast<CodecType>(state.range(0)));
  std::vector<RowId> rows = scrambled_rows();
  // Sorting puts the rows in ascending order, but duplicates from the draw stay.
  std::sort(rows.begin(), rows.end());
  std::vector<uint64_t> out(NUM_ROWS);
  for (auto _ : state) {
    column->get_vals(rows, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * NUM_ROWS);
}

void BM_MappedGetRange(benchmark::State& state) {
  const auto column = open_i64_with(static_cast<CodecType>(state.range(0)));
  std::vector<int64_t> out(NUM_ROWS);
  for (auto _ : state) {
    column->get_range(0, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * NUM_ROWS);
}

void BM_MappedGetVals(benchmark::State& state) {
  const auto column = open_i64_with(static_cast<CodecType>(state.range(0)));
  std::vector<RowId> rows = scrambled_rows();
  std::sort(rows.begin(), rows.end());
  std::vector<int64_t> out(NUM_ROWS);
  for (auto _ : state) {
    column->get_vals(rows, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * NUM_ROWS);
}

// Rows scanned per second for a range selecting about a tenth of the rows.
void BM_RangeFilter(benchmark::State& state) {
  const U64ColumnValues column = open_with(static_cast<CodecType>(state.range(0)));
  // low is the value at the middle row, so the selected range lies inside the data.
  const uint64_t low = column->get_val(NUM_ROWS / 2);
  // The span is about 14.3M − 8.0M ≈ 6.3M, so high ≈ low + 630,000. At about 24 per row that
  // covers roughly 26,000 rows, a tenth of the column.
  const uint64_t high = low + (column->max_value() - column->min_value()) / 10;
  std::vector<RowId> rows;
  // The reserve covers every row, so the scan never reallocates while it collects matches.
  rows.reserve(NUM_ROWS);
  for (auto _ : state) {
    // Cleared before each scan so that rows holds only this scan's matches.
    rows.clear();
    column->get_row_ids_for_value_range({low, high}, {0, NUM_ROWS}, rows);
    benchmark::DoNotOptimize(rows.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * NUM_ROWS);
}

// Values written per second: both estimators of VALUE_CODECS over the
// values, then the chosen codec (range(0) = 0: from a span; 1: from a
// shuffled merge of the two halves of the list, one value per row).
void BM_Serialize(benchmark::State& state) {
  const bool merged = state.range(0) != 0;
  const std::vector<uint64_t>& values = bench_values();
  const std::vector<uint64_t> first_half(values.begin(), values.begin() + NUM_ROWS / 2);
  // Two halves of 131,072 rows each, the input of the merged case.
  const std::vector<uint64_t> second_half(values.begin() + NUM_ROWS / 2, values.end());
  std::vector<std::shared_ptr<const ColumnValues<uint64_t>>> columns;
  for (const auto* half : {&first_half, &second_half}) {
    std::vector<uint8_t> half_bytes;
    VecWriter writer(half_bytes);
    // Each half is encoded with VALUE_CODECS and loaded back, outside the timed loop, so only the
    // final write is measured.
    if (!serialize_u64_based_column_values(*half, VALUE_CODECS, writer).has_value()) std::abort();
    columns.push_back(
        load_u64_based_column_values(OwnedBytes::from_vector(std::move(half_bytes))).value());
  }
  // Rows interleaved from the two halves, as an index sort would order them.
  std::vector<SegmentRow> rows;
  rows.reserve(NUM_ROWS);
  // The entries alternate between the segments: {0,0}, {1,0}, {0,1}, {1,1}, and so on. That gives
  // NUM_ROWS entries, covering every row of both halves once.
  for (RowId row = 0; row < NUM_ROWS / 2; ++row) {
    rows.push_back({0, row});
    rows.push_back({1, row});
  }
  // Maps each row to a one-row range, so every merged row carries exactly one value.
  const auto one_value = [](uint32_t, RowId row) { return RowIdRange{row, row + 1}; };
  std::vector<uint8_t> bytes;
  for (auto _ : state) {
    // The buffer and the writer are reset each iteration, so each write starts from empty output.
    bytes.clear();
    VecWriter writer(bytes);
    const bool written =
        merged ? serialize_u64_based_column_values(
                     MergedColumnValues<uint64_t>::shuffled(columns, rows, one_value),
                     VALUE_CODECS, writer)
                     .has_value()
               : serialize_u64_based_column_values(values, VALUE_CODECS, writer).has_value();
    if (!written) std::abort();
    benchmark::DoNotOptimize(bytes.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * NUM_ROWS);
  // Labels the run by its input path, matching range(0).
  state.SetLabel(merged ? "shuffled merge" : "span");
}

std::shared_ptr<const CompactSpaceDecompressor> open_ips() {
  std::mt19937_64 rng(42);
  std::vector<u128> values(NUM_ROWS);
  // Values are base + k × 2^24 + r, with k in [0, 7] and r in [0, 4095]. That gives eight
  // clusters, 4096 wide, far apart above a large base, the shape a compact space is suited to.
  const u128 base = u128{0xFFFF} << 32;
  for (u128& v : values) v = base + ((rng() % 8) << 24) + rng() % 4096;
  std::vector<uint8_t> bytes;
  VecWriter writer(bytes);
  if (!serialize_column_values_u128(values, writer).has_value()) std::abort();
  auto column = CompactSpaceDecompressor::open(OwnedBytes::from_vector(std::move(bytes)));
  if (!column.has_value()) std::abort();
  return std::move(column).value();
}

void BM_U128GetValRandom(benchmark::State& state) {
  const auto column = open_ips();
  const std::vector<RowId> rows = scrambled_rows();
  for (auto _ : state) {
    u128 sum = 0;
    for (const RowId row : rows) sum += column->get_val(row);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * NUM_ROWS);
}

void BM_U128RangeFilter(benchmark::State& state) {
  const auto column = open_ips();
  const u128 base = u128{0xFFFF} << 32;
  std::vector<RowId> rows;
  rows.reserve(NUM_ROWS);
  for (auto _ : state) {
    rows.clear();
    // Selects the lower half of cluster k = 2, offsets 0 to 2048. That is about one row in 16,
    // roughly 16,000 rows.
    column->get_row_ids_for_value_range({base + (u128{2} << 24), base + (u128{2} << 24) + 2048},
                                        {0, NUM_ROWS}, rows);
    benchmark::DoNotOptimize(rows.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * NUM_ROWS);
}

// Arguments: 0 Bitpacked, 1 Linear, 2 BlockwiseLinear.
BENCHMARK(BM_GetValRandom)->DenseRange(0, 2);
BENCHMARK(BM_GetValSequential)->DenseRange(0, 2);
BENCHMARK(BM_GetRange)->DenseRange(0, 2);
BENCHMARK(BM_GetVals)->DenseRange(0, 2);
BENCHMARK(BM_MappedGetRange)->DenseRange(0, 2);
BENCHMARK(BM_MappedGetVals)->DenseRange(0, 2);
BENCHMARK(BM_RangeFilter)->DenseRange(0, 2);
// Reported in milliseconds, because each iteration writes the whole column.
BENCHMARK(BM_Serialize)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_U128GetValRandom);
BENCHMARK(BM_U128RangeFilter);

}  // namespace
