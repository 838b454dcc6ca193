/*
 * Tests TermMerger over dictionaries built from term maps. drain() collects every step's key and
 * entries, and oracle_merge() computes the same result directly from the maps. The tests cover a
 * small hand-checked merge, the cases with no inputs and with empty inputs, and seeded inputs of
 * overlapping keys compared with the oracle.
 */
#include "morvane/termdict/term_merger.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "morvane/termdict/term_dictionary.h"
#include "morvane/termdict/termdict_test_util.h"

namespace morvane::termdict {
namespace {

using testing::build_dictionary;
using testing::open_dictionary;
using testing::string_of;
using testing::Terms;

using Merged = std::vector<std::pair<std::string, std::vector<TermMergerEntry>>>;

// Besides collecting the steps, this checks that the merger ended because its inputs ran out and
// not because one failed.
Merged drain(TermMerger& merger) {
  Merged out;
  while (merger.advance()) {
    out.emplace_back(string_of(merger.key()), std::vector<TermMergerEntry>(merger.entries().begin(),
                                                                           merger.entries().end()));
  }
  EXPECT_FALSE(merger.error().has_value()) << merger.error()->message();
  return out;
}

// The merge computed from the inputs' term maps.
Merged oracle_merge(const std::vector<Terms>& inputs) {
  // Ordinals follow each input's iteration order. Inputs are visited in increasing seg, so each
  // key's entries come out sorted by segment_ord, as the merger yields them.
  std::map<std::string, std::vector<TermMergerEntry>> by_key;
  for (size_t seg = 0; seg < inputs.size(); ++seg) {
    TermOrdinal ord = 0;
    for (const auto& [key, info] : inputs[seg]) by_key[key].push_back({seg, ord++, info});
  }
  return Merged(by_key.begin(), by_key.end());
}

// "apple" is in inputs 0 and 1, "fig" only in input 1 (its ordinal 1), and "pear" in inputs 0 and
// 2.
TEST(TermMergerTest, YieldsEachKeyOnceWithTheSegmentsHoldingIt) {
  const Terms seg0 = {{"apple", {2, {0, 5}, {0, 0}}}, {"pear", {1, {5, 7}, {0, 0}}}};
  const Terms seg1 = {{"apple", {4, {0, 9}, {0, 0}}}, {"fig", {1, {9, 10}, {0, 0}}}};
  const Terms seg2 = {{"pear", {3, {0, 3}, {0, 0}}}};
  std::vector<TermStreamer<>> streamers;
  for (const Terms* t : {&seg0, &seg1, &seg2}) {
    streamers.push_back(open_dictionary(build_dictionary(*t)).stream());
  }
  TermMerger merger(std::move(streamers));
  const Merged expected = {
      {"apple", {{0, 0, seg0.at("apple")}, {1, 0, seg1.at("apple")}}},
      {"fig", {{1, 1, seg1.at("fig")}}},
      {"pear", {{0, 1, seg0.at("pear")}, {2, 0, seg2.at("pear")}}},
  };
  EXPECT_EQ(drain(merger), expected);
  // Once ended, the merger keeps returning false.
  EXPECT_FALSE(merger.advance());
}

// Both no inputs and inputs with no terms end at once, without an error.
TEST(TermMergerTest, NoInputsAndEmptyInputs) {
  TermMerger none({});
  EXPECT_FALSE(none.advance());
  std::vector<TermStreamer<>> streamers;
  streamers.push_back(TermDictionary::empty().stream());
  streamers.push_back(TermDictionary::empty().stream());
  TermMerger empties(std::move(streamers));
  EXPECT_FALSE(empties.advance());
  EXPECT_FALSE(empties.error().has_value());
}

TEST(TermMergerTest, MatchesAnOracleOverSeededDictionaries) {
  for (uint64_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE("seed=" + std::to_string(seed));
    std::printf("TermMergerTest seed %llu\n", static_cast<unsigned long long>(seed));
    std::mt19937_64 rng(seed);
    // Inputs drawn from one shared pool so that keys overlap; one input may
    // be empty.
    const std::vector<std::string> pool = testing::random_keys(rng, 1500);
    // Between 2 and 5 inputs, depending on the seed.
    std::vector<Terms> inputs(2 + seed % 4);
    for (Terms& input : inputs) {
      std::vector<std::string> keys;
      // If keep is non-zero, each pool key is taken with probability keep / 4.
      const uint64_t keep = rng() % 4;  // 0: empty input
      for (const std::string& key : pool) {
        if (keep != 0 && rng() % 4 < keep) keys.push_back(key);
      }
      input = testing::with_term_infos(keys, rng);
    }
    std::vector<TermStreamer<>> streamers;
    for (const Terms& input : inputs) {
      streamers.push_back(open_dictionary(build_dictionary(input)).stream());
    }
    TermMerger merger(std::move(streamers));
    ASSERT_EQ(drain(merger), oracle_merge(inputs));
  }
}

}  // namespace
}  // namespace morvane::termdict
