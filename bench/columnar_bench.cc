// Columnar writer and reader throughput: recording values into a
// ColumnarWriter (values per second), serializing it, and reading a column's
// values back through the reader (values per second).
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "morvane/columnar/columnar_reader.h"
#include "morvane/columnar/columnar_writer.h"
#include "morvane/columnar/dynamic_column.h"

namespace {

using morvane::FileSlice;
using morvane::OwnedBytes;
using morvane::RowId;
using morvane::VecWriter;
using morvane::columnar::Column;
using morvane::columnar::ColumnarReader;
using morvane::columnar::ColumnarWriter;
using morvane::columnar::NumericalValue;
using morvane::columnar::StrColumn;

// 262,144 rows in every column.
constexpr RowId NUM_ROWS = 1 << 18;

std::vector<uint64_t> random_values(RowId n) {
  std::mt19937_64 rng(42);
  std::vector<uint64_t> values(n);
  // Values below 1,000,000, fixed by seed 42.
  for (uint64_t& v : values) v = rng() % 1'000'000;
  return values;
}

void BM_RecordNumerical(benchmark::State& state) {
  const std::vector<uint64_t> values = random_values(NUM_ROWS);
  for (auto _ : state) {
    // A fresh writer each iteration, so the timing includes its construction and all of its
    // allocations.
    ColumnarWriter writer;
    for (RowId row = 0; row < NUM_ROWS; ++row) {
      // One u64 value per row in the column "price".
      writer.record_numerical(row, "price", NumericalValue::u64(values[row]));
    }
    // Reading mem_usage keeps the recording from being optimized away.
    benchmark::DoNotOptimize(writer.mem_usage());
  }
  state.SetItemsProcessed(state.iterations() * NUM_ROWS);
}
BENCHMARK(BM_RecordNumerical);

void BM_RecordStr(benchmark::State& state) {
  const std::vector<uint64_t> values = random_values(NUM_ROWS);
  std::vector<std::string> terms;
  // The strings are built before timing. Taking v % 5000 gives at most 5000 distinct terms, so
  // many rows repeat a term.
  for (const uint64_t v : values) terms.push_back("term" + std::to_string(v % 5000));
  for (auto _ : state) {
    ColumnarWriter writer;
    for (RowId row = 0; row < NUM_ROWS; ++row) writer.record_str(row, "tag", terms[row]);
    benchmark::DoNotOptimize(writer.mem_usage());
  }
  state.SetItemsProcessed(state.iterations() * NUM_ROWS);
}
BENCHMARK(BM_RecordStr);

std::vector<uint8_t> serialized_file(bool optional) {
  const std::vector<uint64_t> values = random_values(NUM_ROWS);
  ColumnarWriter writer;
  for (RowId row = 0; row < NUM_ROWS; ++row) {
    // When optional, rows 0, 3, 6, … record nothing in either column. That leaves 174,762 of the
    // 262,144 rows with values.
    if (optional && row % 3 == 0) continue;
    writer.record_numerical(row, "price", NumericalValue::u64(values[row]));
    writer.record_str(row, "tag", "term" + std::to_string(values[row] % 5000));
  }
  std::vector<uint8_t> bytes;
  VecWriter out(bytes);
  (void)writer.serialize(NUM_ROWS, std::nullopt, out);
  return bytes;
}

void BM_Serialize(benchmark::State& state) {
  const std::vector<uint64_t> values = random_values(NUM_ROWS);
  // The writer is filled once, outside timing, so only serialize is measured.
  ColumnarWriter writer;
  for (RowId row = 0; row < NUM_ROWS; ++row) {
    writer.record_numerical(row, "price", NumericalValue::u64(values[row]));
  }
  for (auto _ : state) {
    std::vector<uint8_t> bytes;
    VecWriter out(bytes);
    (void)writer.serialize(NUM_ROWS, std::nullopt, out);
    benchmark::DoNotOptimize(bytes.data());
  }
  state.SetItemsProcessed(state.iterations() * NUM_ROWS);
}
BENCHMARK(BM_Serialize);

// Reads the first value of every row of the numerical column.
void BM_ReadColumnFirst(benchmark::State& state) {
  const bool optional = state.range(0) != 0;
  // Opens the serialized bytes through an owned FileSlice, outside the timed loop.
  const ColumnarReader reader =
      ColumnarReader::open(FileSlice(OwnedBytes::from_vector(serialized_file(optional)))).value();
  // Opens the first column found under "price".
  const auto column_variant = reader.read_columns("price").value().at(0).open().value();
  // The column is read as Column<int64_t>, although its values were recorded through
  // NumericalValue::u64.
  const Column<int64_t>& column = *column_variant.get_if<Column<int64_t>>();
  for (auto _ : state) {
    int64_t sum = 0;
    // first yields no value for rows that have none (every third row when optional); those rows
    // add 0.
    for (RowId row = 0; row < NUM_ROWS; ++row) sum += column.first(row).value_or(0);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * NUM_ROWS);
}
// Arg 0 reads the full column and Arg 1 the column with every third row missing.
BENCHMARK(BM_ReadColumnFirst)->Arg(0)->Arg(1);

// Reads every ordinal of the string column.
void BM_ReadStrOrdinals(benchmark::State& state) {
  const ColumnarReader reader =
      ColumnarReader::open(FileSlice(OwnedBytes::from_vector(serialized_file(false)))).value();
  const auto column_variant = reader.read_columns("tag").value().at(0).open().value();
  // The tag column is opened as a StrColumn, whose rows map to term ordinals.
  const StrColumn& column = *column_variant.get_if<StrColumn>();
  std::vector<uint64_t> ords;
  for (auto _ : state) {
    uint64_t sum = 0;
    for (RowId row = 0; row < NUM_ROWS; ++row) {
      // The vector is reused across rows and cleared before each term_ords call, so it holds only
      // the current row's ordinals.
      ords.clear();
      column.term_ords(row, ords);
      for (const uint64_t ord : ords) sum += ord;
    }
    benchmark::DoNotOptimize(sum);
  }
  // Counts rows, not ordinals, so the figure is rows read per second.
  state.SetItemsProcessed(state.iterations() * NUM_ROWS);
}
BENCHMARK(BM_ReadStrOrdinals);

}  // namespace
