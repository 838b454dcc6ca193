// Streams filtered by automata: results equal the oracle's, and may_match
// prunes whole subtrees (counted through the transitions the stream follows).
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "morvane/fst/automaton.h"
#include "morvane/fst/fst.h"
#include "morvane/fst/fst_test_util.h"

namespace morvane::fst {
namespace {

using testing::build_fst;
using testing::Oracle;
using testing::string_of;

// Accepts the keys that start with `prefix`. State: the number of prefix
// bytes matched so far, or -1 once a byte disagreed. `prune` = false turns
// may_match off (always true) to measure what pruning saves. Every accept()
// is counted: the stream calls it once per transition it follows.
class CountingPrefix {
 public:
  using State = int;

  CountingPrefix(std::string prefix, bool prune)
      : prefix_(std::move(prefix)), prune_(prune), accepts_(std::make_shared<size_t>(0)) {}

  State start() const { return 0; }
  bool is_match(State s) const { return s == static_cast<int>(prefix_.size()); }
  bool may_match(State s) const { return !prune_ || s >= 0; }
  State accept(State s, uint8_t b) const {
    ++*accepts_;
    if (s < 0) return -1;
    if (s == static_cast<int>(prefix_.size())) return s;
    return static_cast<uint8_t>(prefix_[s]) == b ? s + 1 : -1;
  }
  size_t accepts() const { return *accepts_; }

 private:
  std::string prefix_;
  bool prune_;
  std::shared_ptr<size_t> accepts_;
};
static_assert(Automaton<CountingPrefix>);

// Accepts keys of even length; never prunes.
struct EvenLength {
  using State = bool;
  State start() const { return true; }
  bool is_match(State s) const { return s; }
  bool may_match(State) const { return true; }
  State accept(State s, uint8_t) const { return !s; }
};

Oracle word_pairs(uint64_t seed, size_t n) {
  std::mt19937_64 rng(seed);
  const char* syllables[] = {"ka", "to", "ri", "men", "sa", "lo", "ne", "tur"};
  std::uniform_int_distribution<int> count(1, 4);
  std::uniform_int_distribution<int> pick(0, 7);
  std::set<std::string> keys;
  while (keys.size() < n) {
    std::string s;
    for (int i = count(rng); i > 0; --i) s += syllables[pick(rng)];
    keys.insert(s);
  }
  Oracle pairs;
  uint64_t ord = 0;
  for (const std::string& k : keys) pairs[k] = ord++;
  return pairs;
}

bool starts_with(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

// The transitions a depth-first walk follows when it enters exactly the trie
// nodes for which `enter` holds: one per trie edge whose parent is entered.
template <class Enter>
size_t trie_edges_below_entered(const Oracle& pairs, Enter enter) {
  std::set<std::string> prefixes;
  for (const auto& kv : pairs) {
    for (size_t len = 1; len <= kv.first.size(); ++len) prefixes.insert(kv.first.substr(0, len));
  }
  size_t edges = 0;
  for (const std::string& p : prefixes) {
    if (enter(p.substr(0, p.size() - 1))) ++edges;
  }
  return edges;
}

TEST(FstAutomatonTest, PrefixAutomatonPrunesSubtrees) {
  const uint64_t seed = 77;
  std::printf("FstAutomatonTest seed %llu\n", static_cast<unsigned long long>(seed));
  const Oracle pairs = word_pairs(seed, 3000);
  const Fst fst = testing::open_fst(build_fst(pairs));
  for (const std::string prefix : {"", "ka", "kato", "men", "zz", "turturtur"}) {
    SCOPED_TRACE(prefix);
    std::vector<std::pair<std::string, uint64_t>> expected;
    for (const auto& kv : pairs) {
      if (starts_with(kv.first, prefix)) expected.emplace_back(kv.first, kv.second);
    }

    const CountingPrefix pruning(prefix, true);
    auto pruned_stream = fst.search(pruning).into_stream();
    EXPECT_EQ(testing::drain(pruned_stream), expected);

    const CountingPrefix exhaustive(prefix, false);
    auto full_stream = fst.search(exhaustive).into_stream();
    EXPECT_EQ(testing::drain(full_stream), expected);

    // Without pruning the walk follows every edge of the key trie; with it,
    // only the edges out of nodes on the prefix path or below it.
    const size_t all_edges =
        trie_edges_below_entered(pairs, [](const std::string&) { return true; });
    const size_t kept_edges = trie_edges_below_entered(pairs, [&](const std::string& node) {
      return starts_with(prefix, node) || starts_with(node, prefix);
    });
    EXPECT_EQ(exhaustive.accepts(), all_edges);
    EXPECT_EQ(pruning.accepts(), kept_edges);
    if (!prefix.empty()) {
      EXPECT_LT(pruning.accepts() * 4, exhaustive.accepts());
    }
  }
}

TEST(FstAutomatonTest, AutomatonCombinesWithBounds) {
  const Oracle pairs = word_pairs(5, 2000);
  const Fst fst = testing::open_fst(build_fst(pairs));
  std::vector<std::pair<std::string, uint64_t>> expected;
  for (const auto& kv : pairs) {
    if (kv.first.size() % 2 == 0 && kv.first >= "lo" && kv.first < "sa") {
      expected.emplace_back(kv.first, kv.second);
    }
  }
  auto stream = fst.search(EvenLength{}).ge("lo").lt("sa").into_stream();
  EXPECT_EQ(testing::drain(stream), expected);
  EXPECT_FALSE(expected.empty());
}

TEST(FstAutomatonTest, AlwaysMatchStreamsEverything) {
  const Oracle pairs = word_pairs(9, 500);
  const Fst fst = testing::open_fst(build_fst(pairs));
  auto stream = fst.search(AlwaysMatch{}).into_stream();
  const auto got = testing::drain(stream);
  const std::vector<std::pair<std::string, uint64_t>> expected(pairs.begin(), pairs.end());
  EXPECT_EQ(got, expected);
}

}  // namespace
}  // namespace morvane::fst
