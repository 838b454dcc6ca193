/*
 * Checks that the cache keeps one stable builder per distance and transposition pair, and that
 * threads racing on first use all receive the same builder.
 */
#include "morvane/levenshtein/builder_cache.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

namespace morvane::levenshtein {
namespace {

TEST(BuilderCacheTest, OneBuilderPerDistanceAndTranspositionRule) {
  std::set<const LevenshteinAutomatonBuilder*> distinct;
  for (uint8_t distance = 0; distance <= MAX_DISTANCE; ++distance) {
    for (bool transposition : {false, true}) {
      const LevenshteinAutomatonBuilder& builder = levenshtein_builder(distance, transposition);
      EXPECT_EQ(builder.distance(), distance);
      EXPECT_EQ(builder.transposition_cost_one(), transposition);
      EXPECT_EQ(&levenshtein_builder(distance, transposition), &builder);
      distinct.insert(&builder);
    }
  }
  // Six distinct builders means two transposition rules for each of distances 0 through 2.
  EXPECT_EQ(distinct.size(), 6u);
}

TEST(BuilderCacheTest, ConcurrentFirstUseCreatesOneBuilder) {
  // Distance 2 with transposition has the largest table, so racing threads
  // overlap while it is being created.
  constexpr int THREADS = 4;
  std::vector<const LevenshteinAutomatonBuilder*> seen(THREADS, nullptr);
  {
    // The threads live in this inner scope, so each jthread joins when the scope ends, before seen
    // is read below.
    std::vector<std::jthread> threads;
    for (int i = 0; i < THREADS; ++i) {
      threads.emplace_back([&seen, i] {
        const auto& builder = levenshtein_builder(2, true);
        // Building and evaluating a DFA shows the shared builder works in every thread. "thraed"
        // is "thread" with one adjacent swap, which is well within distance 2.
        const LevenshteinDfa dfa = builder.build_dfa("thread");
        EXPECT_TRUE(dfa.is_match(dfa.eval("thraed")));
        seen[i] = &builder;
      });
    }
  }
  for (const auto* builder : seen) EXPECT_EQ(builder, seen[0]);
}

}  // namespace
}  // namespace morvane::levenshtein
