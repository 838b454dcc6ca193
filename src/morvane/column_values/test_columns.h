// Seeded random value lists with adversarial distributions, shared by the
// property and damage tests of the value codecs.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "morvane/common/uint128.h"

namespace morvane::column_values::testing {

// Shapes of value lists. Both generators below switch over them and draw only from the engine they
// are given, so one engine state gives one list.
enum class Distribution {
  Constant,
  Arithmetic,
  Descending,
  SortedRandom,
  Random,
  SmallRangeWithGcd,
  HugeGaps,
  NearMax,
  NoisyRamp,
  PiecewiseRamps,
};

// Lists each of the ten enumerators, for tests that run over every shape, so a new enumerator must
// be added here as well.
inline const std::vector<Distribution>& all_distributions() {
  static const std::vector<Distribution> all = {
      Distribution::Constant,       Distribution::Arithmetic,    Distribution::Descending,
      Distribution::SortedRandom,   Distribution::Random,        Distribution::SmallRangeWithGcd,
      Distribution::HugeGaps,       Distribution::NearMax,       Distribution::NoisyRamp,
      Distribution::PiecewiseRamps,
  };
  return all;
}

inline std::string distribution_name(Distribution d) {
  switch (d) {
    case Distribution::Constant: return "Constant";
    case Distribution::Arithmetic: return "Arithmetic";
    case Distribution::Descending: return "Descending";
    case Distribution::SortedRandom: return "SortedRandom";
    case Distribution::Random: return "Random";
    case Distribution::SmallRangeWithGcd: return "SmallRangeWithGcd";
    case Distribution::HugeGaps: return "HugeGaps";
    case Distribution::NearMax: return "NearMax";
    case Distribution::NoisyRamp: return "NoisyRamp";
    case Distribution::PiecewiseRamps: return "PiecewiseRamps";
  }
  // Reached only for a value outside the enumerators.
  return "?";
}

inline std::vector<uint64_t> make_u64_column(Distribution d, size_t n, std::mt19937_64& rng) {
  std::vector<uint64_t> values(n);
  const auto uniform = [&](uint64_t lo, uint64_t hi) {
    return std::uniform_int_distribution<uint64_t>(lo, hi)(rng);
  };
  switch (d) {
    case Distribution::Constant: {
      const uint64_t v = rng();
      std::fill(values.begin(), values.end(), v);
      break;
    }
    case Distribution::Arithmetic:
    case Distribution::Descending: {
      // step is at most 2^40, and start is drawn so that start + span cannot pass the u64 maximum.
      // For example, step 3 and n 4 give span 9. Arithmetic then yields start, +3, +6, +9, and
      // Descending yields the reverse.
      const uint64_t step = uniform(1, uint64_t{1} << uniform(0, 40));
      const uint64_t span = step * (n == 0 ? 0 : n - 1);  // below 2^59
      const uint64_t start = uniform(0, UINT64_MAX - span);
      for (size_t i = 0; i < n; ++i) {
        values[i] = d == Distribution::Arithmetic ? start + step * i : start + span - step * i;
      }
      break;
    }
    case Distribution::SortedRandom: {
      // Values lie in [0, 2^k] for k from 1 to 63, sorted ascending. Duplicates may occur.
      const uint64_t hi = uint64_t{1} << uniform(1, 63);
      for (auto& v : values) v = uniform(0, hi);
      std::sort(values.begin(), values.end());
      break;
    }
    case Distribution::Random:
      for (auto& v : values) v = rng();
      break;
    case Distribution::SmallRangeWithGcd: {
      const uint64_t gcd = uniform(2, 1000);
      const uint64_t base = uniform(0, uint64_t{1} << 50);
      // At most 301 distinct values, all congruent to base modulo gcd.
      for (auto& v : values) v = base + gcd * uniform(0, 300);
      break;
    }
    case Distribution::HugeGaps:
      // About one value in ten lies within 5 of the u64 maximum and the rest lie in [0, 100]. The
      // range spans nearly all of u64, though most values are small.
      for (auto& v : values) v = uniform(0, 9) == 0 ? UINT64_MAX - uniform(0, 5) : uniform(0, 100);
      break;
    case Distribution::NearMax:
      for (auto& v : values) v = UINT64_MAX - uniform(0, 1000);
      break;
    case Distribution::NoisyRamp: {
      const uint64_t base = uniform(0, uint64_t{1} << 40);
      // A slope-17 ramp with 0 to 50 of noise added to each value.
      for (size_t i = 0; i < n; ++i) values[i] = base + i * 17 + uniform(0, 50);
      break;
    }
    case Distribution::PiecewiseRamps: {
      uint64_t v = uniform(0, uint64_t{1} << 30);
      uint64_t step = 0;
      for (size_t i = 0; i < n; ++i) {
        // The step is redrawn every 700 values from [0, 1000]. The list therefore never falls, and
        // it has flat stretches wherever the step is 0.
        if (i % 700 == 0) step = uniform(0, 1000);
        v += step;
        values[i] = v;
      }
      break;
    }
  }
  return values;
}

inline std::vector<u128> make_u128_column(Distribution d, size_t n, std::mt19937_64& rng) {
  const auto u128_of = [](uint64_t hi, uint64_t lo) { return (u128{hi} << 64) | lo; };
  // 0xFFFF sits in bits 32 to 47, the IPv4-mapped IPv6 prefix, so adding a 32-bit address gives
  // its mapped form.
  const u128 ipv4_mapped = u128_of(0, 0xFFFF00000000ull);
  std::vector<u128> values(n);
  switch (d) {
    case Distribution::Constant: {
      const u128 v = u128_of(rng(), rng());
      std::fill(values.begin(), values.end(), v);
      break;
    }
    case Distribution::Arithmetic:
    case Distribution::Descending:
    case Distribution::SortedRandom:
    case Distribution::NoisyRamp:
    case Distribution::PiecewiseRamps: {
      // IPv4 addresses in a few subnets.
      std::vector<u128> subnets;
      // The mask keeps bits 8 to 31, a block of 256 addresses, and rng() % 256 picks one address
      // within it. Only SortedRandom is sorted, so the other shapes sharing this case are
      // unordered here.
      for (int i = 0; i < 4; ++i) subnets.push_back(ipv4_mapped + (rng() & 0xFFFFFF00u));
      for (auto& v : values) v = subnets[rng() % subnets.size()] + (rng() % 256);
      if (d == Distribution::SortedRandom) std::sort(values.begin(), values.end());
      break;
    }
    case Distribution::Random:
      for (auto& v : values) v = u128_of(rng(), rng());
      break;
    case Distribution::SmallRangeWithGcd:
      // 50 distinct values, 5 apart from a fixed base.
      for (auto& v : values) v = ipv4_mapped + 0x0A000000u + 5 * (rng() % 50);
      break;
    case Distribution::HugeGaps:
      for (auto& v : values) {
        // With equal odds, each value is 0, all ones, a random high half over a zero low half, or
        // a number below 7.
        const uint64_t pick = rng() % 4;
        v = pick == 0 ? u128{0} : pick == 1 ? ~u128{0} : pick == 2 ? u128_of(rng(), 0) : u128{rng() % 7};
      }
      break;
    case Distribution::NearMax:
      // Within 99 of the u128 maximum.
      for (auto& v : values) v = ~u128{0} - (rng() % 100);
      break;
  }
  return values;
}

}  // namespace morvane::column_values::testing
