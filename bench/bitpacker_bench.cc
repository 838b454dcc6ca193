// Throughput of the bit-packed column reader: random access (BitUnpacker::get)
// and the range filter (get_ids_for_value_range), over a range of widths.
#include <cstdint>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "morvane/bitpacker/bit_packer.h"
#include "morvane/bitpacker/bit_unpacker.h"

namespace {

using morvane::bitpacker::BitPacker;
using morvane::bitpacker::BitUnpacker;

// Each column has 262,144 rows, and all three benchmarks use this count, so their items-per-second
// figures compare directly. At width 13, for example, the data packs to about 262144 × 13 / 8 =
// 425,984 bytes.
constexpr uint32_t NUM_ROWS = 1 << 18;

// The generated values and the bytes BitPacker wrote for them, in row order.
struct Column {
  std::vector<uint64_t> values;
  std::vector<uint8_t> bytes;
};

Column make_column(uint8_t width, uint32_t num_rows) {
  std::mt19937_64 rng(42);
  // Width 64 needs its own mask because shifting a 64-bit one by 64 is undefined in C++. Width 13,
  // for example, gives 0x1FFF.
  const uint64_t mask = width == 64 ? ~uint64_t{0} : (uint64_t{1} << width) - 1;
  Column column;
  column.values.resize(num_rows);
  BitPacker packer;
  for (uint64_t& v : column.values) {
    // The fixed seed gives every width the same column on every run. Masking random 64-bit words
    // fills the whole width, so no row packs narrower than the others.
    v = rng() & mask;
    packer.write(v, width, column.bytes);
  }
  // close runs once, after the last write and before any read of column.bytes.
  packer.close(column.bytes);
  return column;
}

void BM_BitUnpackerGet(benchmark::State& state) {
  const uint8_t width = static_cast<uint8_t>(state.range(0));
  const Column column = make_column(width, NUM_ROWS);
  // The unpacker must have the same width the packer wrote with, or every row's bit offset would
  // be wrong.
  const BitUnpacker unpacker(width);
  // Rows visited in a scrambled order, so each get is an independent access.
  std::vector<uint32_t> order(NUM_ROWS);
  std::mt19937 rng(7);
  // Rows are drawn with replacement, so some rows repeat and others never come up. The order is
  // built before the timed loop.
  for (uint32_t& row : order) row = rng() % NUM_ROWS;
  for (auto _ : state) {
    uint64_t sum = 0;
    // Summing makes each get a dependency of the result, and DoNotOptimize keeps the loop from
    // being dropped.
    for (uint32_t row : order) sum += unpacker.get(row, column.bytes);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * NUM_ROWS);
}

void BM_BitUnpackerGetSequential(benchmark::State& state) {
  const uint8_t width = static_cast<uint8_t>(state.range(0));
  const Column column = make_column(width, NUM_ROWS);
  const BitUnpacker unpacker(width);
  for (auto _ : state) {
    uint64_t sum = 0;
    for (uint32_t row = 0; row < NUM_ROWS; ++row) sum += unpacker.get(row, column.bytes);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * NUM_ROWS);
}

// range(0): width; range(1): percentage of the value domain selected.
void BM_GetIdsForValueRange(benchmark::State& state) {
  const uint8_t width = static_cast<uint8_t>(state.range(0));
  const uint64_t percent = static_cast<uint64_t>(state.range(1));
  const Column column = make_column(width, NUM_ROWS);
  const BitUnpacker unpacker(width);
  const uint64_t mask = width == 64 ? ~uint64_t{0} : (uint64_t{1} << width) - 1;
  // The mask is divided before multiplying, so width 64 cannot overflow. The division rounds down:
  // at width 8, 255 / 100 × 10 = 20, so the range is {0, 20}, a little under a tenth of the
  // domain.
  const uint64_t end = percent >= 100 ? mask : mask / 100 * percent;
  // The vector is declared outside the loop so its capacity carries over between iterations.
  std::vector<uint32_t> positions;
  for (auto _ : state) {
    // Rows 3.. so that the unaligned head is part of the measurement.
    auto result = unpacker.get_ids_for_value_range({0, end}, {3, NUM_ROWS}, column.bytes, positions);
    benchmark::DoNotOptimize(result);
    benchmark::DoNotOptimize(positions.data());
  }
  // The count comes from the last iteration's output.
  state.counters["matches"] = static_cast<double>(positions.size());
  // Rows 0 to 2 are left out of the range, so each iteration scans NUM_ROWS - 3 rows.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * (NUM_ROWS - 3));
}

// The widths mix byte-aligned sizes (8, 32, 56, 64) with unaligned ones (1, 7, 13, 17, 40).
BENCHMARK(BM_BitUnpackerGet)->Arg(1)->Arg(7)->Arg(8)->Arg(13)->Arg(17)->Arg(32)->Arg(40)->Arg(56)->Arg(64);
BENCHMARK(BM_BitUnpackerGetSequential)->Arg(1)->Arg(8)->Arg(13)->Arg(32)->Arg(56)->Arg(64);
// ArgsProduct gives 7 widths × 2 percentages = 14 runs. The three Args add wider columns at
// selected percentages.
BENCHMARK(BM_GetIdsForValueRange)
    ->ArgsProduct({{1, 7, 8, 13, 17, 24, 32}, {10, 50}})
    ->Args({40, 10})
    ->Args({40, 50})
    ->Args({64, 10});

}  // namespace
