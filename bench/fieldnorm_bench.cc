// Field-norm encoding (branch-free search of the 256-entry table) and
// decoding over random lengths.
#include <cstdint>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "morvane/fieldnorm/fieldnorm_table.h"

namespace {

std::vector<uint32_t> random_lengths(uint32_t max_length) {
  std::mt19937 rng(3);
  std::vector<uint32_t> lengths(1 << 16);
  for (uint32_t& length : lengths) length = static_cast<uint32_t>(rng()) % max_length;
  return lengths;
}

void BM_EncodeFieldnorm(benchmark::State& state) {
  // The argument is the exclusive bound on lengths, so the three runs feed the encoder lengths
  // under 64, under 1000, or spread over nearly the whole 30-bit range.
  const std::vector<uint32_t> lengths = random_lengths(static_cast<uint32_t>(state.range(0)));
  for (auto _ : state) {
    // The sum is handed to DoNotOptimize so the compiler cannot drop the encode calls; wrap-around
    // of the 32-bit sum is harmless.
    uint32_t sum = 0;
    for (uint32_t length : lengths) sum += morvane::fieldnorm::encode_fieldnorm(length);
    benchmark::DoNotOptimize(sum);
  }
  // Items are iterations times the 65,536 lengths, so the reported rate is encodes per second.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * lengths.size());
}
BENCHMARK(BM_EncodeFieldnorm)->Arg(64)->Arg(1000)->Arg(1 << 30);

void BM_DecodeFieldnormId(benchmark::State& state) {
  std::vector<uint8_t> ids(1 << 16);
  std::mt19937 rng(4);
  // Truncating the generator's output to 8 bits spreads ids over all 256 values.
  for (uint8_t& id : ids) id = static_cast<uint8_t>(rng());
  for (auto _ : state) {
    uint64_t sum = 0;
    for (uint8_t id : ids) sum += morvane::fieldnorm::decode_fieldnorm_id(id);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * ids.size());
}
BENCHMARK(BM_DecodeFieldnormId);

}  // namespace
