// Damaged FST bytes (seeded truncations and byte changes of valid FSTs):
// opening either fails or yields an FST whose lookups and streams end with a
// value, "absent" or a Corrupt error; never a crash, a hang or a sanitizer
// report. Streams never yield more keys than the footer announces.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "morvane/fst/fst.h"
#include "morvane/fst/fst_test_util.h"

namespace morvane::fst {
namespace {

using testing::Bytes;
using testing::Oracle;
using testing::span_of;

// Keys mixing a 256-way fan-out (index nodes), deep shared prefixes and
// suffixes, binary bytes and the empty key; ordinal values.
Oracle damage_corpus(uint64_t seed) {
  std::mt19937_64 rng(seed);
  Oracle pairs;
  pairs[""] = 0;
  for (int b = 0; b < 256; b += 3) pairs[std::string(1, static_cast<char>(b)) + "x"] = 0;
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> len(0, 8);
  for (int i = 0; i < 150; ++i) {
    std::string s = "shared/prefix/";
    for (int j = len(rng); j > 0; --j) s += static_cast<char>(byte(rng));
    pairs[s] = 0;
    pairs[std::string(1, static_cast<char>(byte(rng))) + "common-suffix"] = 0;
  }
  uint64_t ord = 0;
  for (auto& kv : pairs) kv.second = ord++;
  return pairs;
}

struct Prefix {
  using State = int;
  std::string prefix;
  State start() const { return 0; }
  bool is_match(State s) const { return s == static_cast<int>(prefix.size()); }
  bool may_match(State s) const { return s >= 0; }
  State accept(State s, uint8_t b) const {
    if (s < 0 || s == static_cast<int>(prefix.size())) return s;
    return static_cast<uint8_t>(prefix[s]) == b ? s + 1 : -1;
  }
};

template <class S>
void exhaust(S& stream, uint64_t num_keys) {
  uint64_t count = 0;
  while (stream.advance()) {
    ++count;
    ASSERT_LE(count, num_keys);
  }
  if (stream.error()) {
    EXPECT_EQ(stream.error()->kind(), FstErrorKind::Corrupt);
  }
}

void exercise(const Fst& fst, const Oracle& pairs, std::mt19937_64& rng) {
  std::uniform_int_distribution<int> byte(0, 255);
  size_t i = 0;
  for (const auto& kv : pairs) {
    if (i++ % 4 != 0) continue;
    auto got = fst.get(span_of(kv.first));
    if (!got) {
      EXPECT_EQ(got.error().kind(), FstErrorKind::Corrupt);
    }
  }
  for (int j = 0; j < 20; ++j) {
    std::string key(static_cast<size_t>(byte(rng) % 6), '\0');
    for (char& c : key) c = static_cast<char>(byte(rng));
    (void)fst.get(span_of(key));
  }
  auto all = fst.stream();
  exhaust(all, fst.num_keys());
  std::string lo(1, static_cast<char>(byte(rng)));
  std::string hi = lo + std::string(1, static_cast<char>(byte(rng)));
  auto bounded = fst.range().gt(span_of(lo)).le(span_of(hi)).into_stream();
  exhaust(bounded, fst.num_keys());
  auto filtered = fst.search(Prefix{"shared/"}).ge("s").into_stream();
  exhaust(filtered, fst.num_keys());
}

TEST(FstDamageTest, TruncatedAndFlippedBytesNeverCrash) {
  const uint64_t seed = 4242;
  std::printf("FstDamageTest seed %llu\n", static_cast<unsigned long long>(seed));
  std::mt19937_64 rng(seed);
  size_t opened = 0;
  size_t rejected = 0;
  for (uint64_t corpus = 0; corpus < 3; ++corpus) {
    const Oracle pairs = damage_corpus(seed + corpus);
    const Bytes valid = testing::build_fst(pairs);
    // Every truncation of the valid bytes.
    for (size_t len = 0; len < valid.size(); ++len) {
      auto fst = Fst::open(testing::exact_bytes(std::span<const uint8_t>(valid).first(len)));
      if (!fst) {
        ++rejected;
        continue;
      }
      ++opened;
      exercise(*fst, pairs, rng);
      if (::testing::Test::HasFatalFailure()) return;
    }
    // Random changes: 1 to 4 bytes replaced or bit-flipped, sometimes also
    // cut short, concentrated on the node area and the footer.
    std::uniform_int_distribution<size_t> pos(0, valid.size() - 1);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> count(1, 4);
    for (int round = 0; round < 1500; ++round) {
      Bytes damaged = valid;
      for (int k = count(rng); k > 0; --k) {
        const size_t at = pos(rng);
        if (byte(rng) % 2 == 0) {
          damaged[at] = static_cast<uint8_t>(byte(rng));
        } else {
          damaged[at] ^= static_cast<uint8_t>(1u << (byte(rng) % 8));
        }
      }
      if (round % 10 == 0) damaged.resize(pos(rng));
      auto fst = Fst::open(testing::exact_bytes(damaged));
      if (!fst) {
        ++rejected;
        EXPECT_TRUE(fst.error().kind() == FstErrorKind::Format ||
                    fst.error().kind() == FstErrorKind::Version);
        continue;
      }
      ++opened;
      exercise(*fst, pairs, rng);
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
  std::printf("FstDamageTest: %zu opened, %zu rejected\n", opened, rejected);
  EXPECT_GT(opened, 0u);
  EXPECT_GT(rejected, 0u);
}

}  // namespace
}  // namespace morvane::fst
