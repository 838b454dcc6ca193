// Block codec throughput in integers per second: unpacking (plain and
// strictly sorted, as the postings reader does) and packing, for the scalar
// and the SSE2 kernels over several widths.
#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "morvane/block_codec/block_codec.h"

namespace {

using morvane::block_codec::COMPRESSION_BLOCK_SIZE;
using morvane::block_codec::compressed_block_size;
using morvane::block_codec::Kernels;

// The 1024 blocks are decoded one at a time into a single output array, so the timed loops read
// packed input and rewrite one block-sized buffer.
constexpr size_t NUM_BLOCKS = 1024;  // 512 KiB of decoded integers: stays in L2

// Id 0 selects the scalar kernels and any other id selects sse2_kernels(). That call may return
// nullptr, which every benchmark checks before use.
const Kernels* kernels_for(int64_t id) {
  return id == 0 ? &morvane::block_codec::scalar_kernels() : morvane::block_codec::sse2_kernels();
}

std::vector<uint8_t> packed_blocks(uint32_t width) {
  std::mt19937 rng(1);
  // Width 32 needs its own mask because shifting a 32-bit one by 32 is undefined in C++.
  const uint32_t mask = width == 32 ? 0xFFFFFFFFu : (uint32_t{1} << width) - 1;
  // Blocks lie back to back at a stride of compressed_block_size(width), with one extra byte after
  // the last block.
  std::vector<uint8_t> bytes(NUM_BLOCKS * compressed_block_size(static_cast<uint8_t>(width)) + 1);
  std::array<uint32_t, COMPRESSION_BLOCK_SIZE> values;
  for (size_t block = 0; block < NUM_BLOCKS; ++block) {
    for (uint32_t& v : values) v = static_cast<uint32_t>(rng()) & mask;
    // Packing always uses the scalar kernels, so the scalar and SSE2 unpack runs decode identical
    // bytes and differ only in the decoder.
    morvane::block_codec::scalar_kernels().pack(
        values.data(), width, bytes.data() + block * compressed_block_size(static_cast<uint8_t>(width)));
  }
  return bytes;
}

// This must run after the timed loop, when iterations() is final. Items are iterations ×
// NUM_BLOCKS × COMPRESSION_BLOCK_SIZE integers.
void set_label(benchmark::State& state, const Kernels* kernels) {
  state.SetLabel(kernels->name);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * NUM_BLOCKS *
                          COMPRESSION_BLOCK_SIZE);
}

void BM_Unpack(benchmark::State& state) {
  const Kernels* kernels = kernels_for(state.range(0));
  // Skips this argument pair, instead of crashing on a null kernel table, when SSE2 kernels are
  // unavailable.
  if (kernels == nullptr) return state.SkipWithError("no SSE2");
  const uint32_t width = static_cast<uint32_t>(state.range(1));
  const std::vector<uint8_t> bytes = packed_blocks(width);
  // The output is aligned to 16 bytes, the width of an SSE2 register.
  alignas(16) std::array<uint32_t, COMPRESSION_BLOCK_SIZE> out;
  for (auto _ : state) {
    for (size_t block = 0; block < NUM_BLOCKS; ++block) {
      kernels->unpack(bytes.data() + block * compressed_block_size(static_cast<uint8_t>(width)),
                      width, out.data());
      benchmark::DoNotOptimize(out.data());
    }
    // Makes the writes to out count as observable, so the decodes are not optimized away.
    benchmark::ClobberMemory();
  }
  set_label(state, kernels);
}

void BM_UnpackStrictlySorted(benchmark::State& state) {
  const Kernels* kernels = kernels_for(state.range(0));
  if (kernels == nullptr) return state.SkipWithError("no SSE2");
  const uint32_t width = static_cast<uint32_t>(state.range(1));
  const std::vector<uint8_t> bytes = packed_blocks(width);
  alignas(16) std::array<uint32_t, COMPRESSION_BLOCK_SIZE> out;
  for (auto _ : state) {
    // The offset restarts at 0 each iteration, so every iteration decodes the same sequence.
    uint32_t offset = 0;
    for (size_t block = 0; block < NUM_BLOCKS; ++block) {
      kernels->unpack_strictly_sorted(
          bytes.data() + block * compressed_block_size(static_cast<uint8_t>(width)), width, offset,
          out.data());
      // The last decoded value of a block becomes the offset for the next block, chaining the
      // blocks into one ascending run.
      offset = out.back();
      benchmark::DoNotOptimize(out.data());
    }
    benchmark::ClobberMemory();
  }
  set_label(state, kernels);
}

void BM_Pack(benchmark::State& state) {
  const Kernels* kernels = kernels_for(state.range(0));
  if (kernels == nullptr) return state.SkipWithError("no SSE2");
  const uint32_t width = static_cast<uint32_t>(state.range(1));
  std::mt19937 rng(2);
  const uint32_t mask = width == 32 ? 0xFFFFFFFFu : (uint32_t{1} << width) - 1;
  std::vector<uint32_t> values(NUM_BLOCKS * COMPRESSION_BLOCK_SIZE);
  for (uint32_t& v : values) v = static_cast<uint32_t>(rng()) & mask;
  // The buffer is sized for width 32, the widest, so one buffer serves every width. Each block
  // overwrites it, so only pack time is measured.
  std::vector<uint8_t> out(compressed_block_size(32));
  for (auto _ : state) {
    for (size_t block = 0; block < NUM_BLOCKS; ++block) {
      kernels->pack(values.data() + block * COMPRESSION_BLOCK_SIZE, width, out.data());
      benchmark::DoNotOptimize(out.data());
    }
    benchmark::ClobberMemory();
  }
  set_label(state, kernels);
}

// Registers 12 runs: kernels 0 (scalar) and 1 (SSE2), each with six widths. ArgNames labels them,
// for example sse2:1/width:7.
void widths(benchmark::internal::Benchmark* b) {
  for (int64_t kernels : {0, 1}) {
    for (int64_t width : {1, 4, 7, 12, 20, 32}) b->Args({kernels, width});
  }
  b->ArgNames({"sse2", "width"});
}

BENCHMARK(BM_Unpack)->Apply(widths);
BENCHMARK(BM_UnpackStrictlySorted)->Apply(widths);
BENCHMARK(BM_Pack)->Apply(widths);

}  // namespace
