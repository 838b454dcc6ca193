// Optional index lookups: contains, rank, rank_if_exists and single select
// at random rows, and the forward select cursor over ascending ranks, on a
// sparse (1 row in 100) and a dense (1 row in 2) set of 1M rows.
#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "morvane/column_index/optional_index.h"
#include "morvane/column_index/optional_index_writer.h"

namespace {

using morvane::OwnedBytes;
using morvane::RowId;
using morvane::VecWriter;
using morvane::column_index::OptionalIndex;

// 1,048,576 rows in the index.
constexpr RowId NUM_ROWS = 1 << 20;
// 65,536 lookups per iteration in the random-probe benchmarks.
constexpr size_t NUM_PROBES = 1 << 16;

// state.range(0): one present row in that many.
OptionalIndex make_index(int64_t one_in) {
  // The fixed seed builds the same present rows for a given density on every run.
  std::mt19937_64 rng(42);
  std::vector<RowId> rows;
  for (RowId row = 0; row < NUM_ROWS; ++row) {
    // Each row is present with probability 1/one_in. With one_in 100 that is about 10,486 rows;
    // with one_in 2, about 524,288.
    if (rng() % static_cast<uint64_t>(one_in) == 0) rows.push_back(row);
  }
  std::vector<uint8_t> bytes;
  VecWriter writer(bytes);
  // The rows go in ascending because they are collected in loop order, together with the total row
  // count NUM_ROWS.
  if (!morvane::column_index::serialize_optional_index(
           NUM_ROWS, morvane::column_values::SpanIterable<RowId>(rows), writer)) {
    std::abort();
  }
  return std::move(OptionalIndex::open(OwnedBytes::from_vector(std::move(bytes)))).value();
}

std::vector<RowId> random_values(RowId bound) {
  std::mt19937 rng(7);
  std::vector<RowId> values(NUM_PROBES);
  // The zero bound is guarded because modulo by zero is undefined. An index with no present rows
  // yields all-zero probes.
  for (RowId& v : values) v = bound == 0 ? 0 : rng() % bound;
  return values;
}

void BM_Contains(benchmark::State& state) {
  const OptionalIndex index = make_index(state.range(0));
  const std::vector<RowId> rows = random_values(NUM_ROWS);
  for (auto _ : state) {
    uint32_t hits = 0;
    // The bool result adds 0 or 1, so hits counts the present rows among the probes.
    for (const RowId row : rows) hits += index.contains(row);
    benchmark::DoNotOptimize(hits);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * rows.size()));
}

void BM_Rank(benchmark::State& state) {
  const OptionalIndex index = make_index(state.range(0));
  const std::vector<RowId> rows = random_values(NUM_ROWS);
  for (auto _ : state) {
    uint64_t sum = 0;
    // Probed rows may be present or absent, so rank is timed over both cases.
    for (const RowId row : rows) sum += index.rank(row);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * rows.size()));
}

void BM_RankIfExists(benchmark::State& state) {
  const OptionalIndex index = make_index(state.range(0));
  const std::vector<RowId> rows = random_values(NUM_ROWS);
  for (auto _ : state) {
    uint64_t sum = 0;
    // Absent rows yield an empty optional and add 0.
    for (const RowId row : rows) sum += index.rank_if_exists(row).value_or(0);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * rows.size()));
}

void BM_Select(benchmark::State& state) {
  const OptionalIndex index = make_index(state.range(0));
  // Ranks are drawn below num_non_nulls, so every select names a present row.
  const std::vector<RowId> ranks = random_values(index.num_non_nulls());
  for (auto _ : state) {
    uint64_t sum = 0;
    for (const RowId rank : ranks) sum += index.select(rank);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * ranks.size()));
}

// The cursor over every rank in order (select_batch), the path of
// select_batch_in_place.
void BM_SelectCursorAllRanks(benchmark::State& state) {
  const OptionalIndex index = make_index(state.range(0));
  std::vector<RowId> ranks(index.num_non_nulls());
  // The ranks are 0, 1, …, num_non_nulls - 1, so every present row is selected once, in order.
  std::iota(ranks.begin(), ranks.end(), 0);
  std::vector<RowId> batch(ranks.size());
  for (auto _ : state) {
    // The batch is refilled from ranks each iteration, so every select_batch call starts from the
    // same ascending ranks whatever the previous call left in it. The copy is part of the timed
    // work.
    batch = ranks;
    index.select_batch(batch);
    benchmark::DoNotOptimize(batch.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * ranks.size()));
}

// The cursor over one rank in 16, ascending: it skips groups and blocks.
void BM_SelectCursorEvery16th(benchmark::State& state) {
  const OptionalIndex index = make_index(state.range(0));
  std::vector<RowId> ranks;
  // Ranks 0, 16, 32, …, still ascending, as the cursor expects.
  for (RowId r = 0; r < index.num_non_nulls(); r += 16) ranks.push_back(r);
  std::vector<RowId> batch(ranks.size());
  for (auto _ : state) {
    batch = ranks;
    index.select_batch(batch);
    benchmark::DoNotOptimize(batch.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * ranks.size()));
}

void densities(benchmark::internal::Benchmark* bench) {
  // one_in 100 is the sparse set and one_in 2 the dense one.
  bench->ArgName("one_in")->Arg(100)->Arg(2);
}

BENCHMARK(BM_Contains)->Apply(densities);
BENCHMARK(BM_Rank)->Apply(densities);
BENCHMARK(BM_RankIfExists)->Apply(densities);
BENCHMARK(BM_Select)->Apply(densities);
BENCHMARK(BM_SelectCursorAllRanks)->Apply(densities);
BENCHMARK(BM_SelectCursorEvery16th)->Apply(densities);

}  // namespace
