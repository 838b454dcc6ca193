// Damaged FST bytes (seeded truncations and byte changes of valid FSTs):
// opening either fails or yields an FST whose lookups and streams end with a
// value, "absent" or a Corrupt error; never a crash, a hang or a sanitizer
// report. Streams never yield more keys than the footer announces.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "morvane/fst/fst.h"
#include "morvane/fst/fst_test_util.h"
#include "morvane/test_util/damage_loop.h"
#include "morvane/test_util/prefix_automaton.h"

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
  auto filtered = fst.search(test_util::PrefixAutomaton("shared/")).ge("s").into_stream();
  exhaust(filtered, fst.num_keys());
}

TEST(FstDamageTest, TruncatedAndFlippedBytesNeverCrash) {
  test_util::DamageLoop loop("FstDamageTest", 4242, 1500);
  for (uint64_t corpus = 0; corpus < 3; ++corpus) {
    const Oracle pairs = damage_corpus(loop.seed() + corpus);
    const Bytes valid = testing::build_fst(pairs);
    const auto attempt = [&](const Bytes& bytes) {
      auto fst = Fst::open(testing::exact_bytes(bytes));
      if (!fst) {
        EXPECT_TRUE(fst.error().kind() == FstErrorKind::Format ||
                    fst.error().kind() == FstErrorKind::Version)
            << fst.error().message();
        return false;
      }
      exercise(*fst, pairs, loop.rng());
      return true;
    };
    loop.truncations(valid, attempt);
    loop.mutations(valid, attempt);
    if (::testing::Test::HasFatalFailure()) return;
  }
  loop.expect_opened_and_rejected();
}

}  // namespace
}  // namespace morvane::fst
