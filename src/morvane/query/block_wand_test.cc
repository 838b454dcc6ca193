// Block-Max WAND checked against exhaustive top-k over the same union of
// fake term scorers (true block maxima, various block sizes, ties).
#include "morvane/query/block_wand.h"

#include <gtest/gtest.h>

#include <random>

#include "morvane/query/buffered_union_scorer.h"
#include "morvane/query/query_test_support.h"
#include "morvane/query/score_combiner.h"

namespace morvane::query {
namespace {

using testing::CallCounts;
using testing::FakeTermScorer;
using testing::Posting;
using testing::PostingList;

constexpr uint64_t SEED = 0x3a4d0012;
constexpr float LOWEST = -3.4028235e38f;

std::vector<std::unique_ptr<FakeTermScorer>> fakes(const std::vector<PostingList>& lists,
                                                   const std::vector<size_t>& block_lens,
                                                   CallCounts* counts = nullptr) {
  std::vector<std::unique_ptr<FakeTermScorer>> out;
  for (size_t i = 0; i < lists.size(); ++i) {
    out.push_back(std::make_unique<FakeTermScorer>(lists[i], block_lens[i], true, counts));
  }
  return out;
}

// Every document of the union with its score, as exhaustive collection
// sees it.
PostingList exhaustive(const std::vector<PostingList>& lists, const std::vector<size_t>& block_lens) {
  BufferedUnionScorer<FakeTermScorer, SumCombiner> u(fakes(lists, block_lens));
  return testing::drain(u);
}

// WAND into a top-k buffer; checks that documents come in increasing order
// and only with scores above the threshold in force.
PostingList wand_top_k(const std::vector<PostingList>& lists, const std::vector<size_t>& block_lens, size_t k,
                       float threshold = LOWEST, CallCounts* counts = nullptr) {
  testing::TopK top(k);
  DocId last = 0;
  bool first = true;
  float current = threshold;
  block_wand(fakes(lists, block_lens, counts), threshold, [&](DocId doc, float score) {
    EXPECT_TRUE(first || doc > last) << "doc " << doc << " after " << last;
    EXPECT_GT(score, current) << "doc " << doc;
    first = false;
    last = doc;
    current = std::max(threshold, top.push(doc, score));
    return current;
  });
  return top.result();
}

TEST(BlockWandTest, TopKEqualsExhaustiveTopK) {
  std::mt19937_64 rng(SEED);
  testing::print_seed(SEED);
  SCOPED_TRACE(::testing::Message() << "seed " << SEED);
  std::uniform_int_distribution<size_t> n_terms(2, 8), block_len(1, 16);
  std::uniform_real_distribution<double> log_density(-6.0, -0.5);
  size_t compared = 0;
  const int rounds = testing::test_rounds(200);
  for (int trial = 0; trial < rounds; ++trial) {
    SCOPED_TRACE(::testing::Message() << "trial " << trial);
    const size_t n = n_terms(rng);
    const bool ties = trial % 2 == 0;
    const DocId max_doc = trial % 5 == 0 ? 20000 : 3000;
    std::vector<PostingList> lists;
    std::vector<size_t> lens;
    for (size_t i = 0; i < n; ++i) {
      // Densities from very rare to frequent, so that some terms dominate.
      lists.push_back(testing::random_list(rng, max_doc, std::exp(log_density(rng)), ties));
      lens.push_back(trial % 7 == 0 ? 1 : block_len(rng));
    }
    const PostingList all = exhaustive(lists, lens);
    for (size_t k : {1, 2, 5, 10, 50}) {
      SCOPED_TRACE(::testing::Message() << "k " << k);
      ASSERT_EQ(wand_top_k(lists, lens, k), testing::exhaustive_top_k(all, k));
      ++compared;
    }
  }
  EXPECT_EQ(compared, static_cast<size_t>(rounds) * 5);
}

TEST(BlockWandTest, StartingThresholdKeepsOnlyBetterDocuments) {
  std::mt19937_64 rng(SEED + 1);
  testing::print_seed(SEED + 1);
  SCOPED_TRACE(::testing::Message() << "seed " << SEED + 1);
  for (int trial = 0; trial < 100; ++trial) {
    SCOPED_TRACE(trial);
    std::vector<PostingList> lists;
    const std::vector<size_t> lens = {4, 8, 3};
    for (int i = 0; i < 3; ++i) lists.push_back(testing::random_list(rng, 2000, 0.2, trial % 2 == 0));
    const PostingList all = exhaustive(lists, lens);
    const float threshold = 5.0f;
    // A callback that never raises the threshold: every document above it.
    PostingList got;
    block_wand(fakes(lists, lens), threshold, [&](DocId d, float s) {
      got.push_back(Posting{d, s});
      return threshold;
    });
    PostingList want;
    for (const Posting& p : all) {
      if (p.score > threshold) want.push_back(p);
    }
    ASSERT_EQ(got, want);
  }
}

TEST(BlockWandTest, SkipsBlocksThatCannotWin) {
  // One frequent low-scoring term and one rare high-scoring term: once the
  // top 3 are rare-term documents, frequent-only blocks are never scored.
  PostingList frequent, rare;
  for (DocId d = 0; d < 50000; ++d) frequent.push_back(Posting{d, 0.1f});
  for (DocId d = 100; d < 50000; d += 997) rare.push_back(Posting{d, 5.0f});
  CallCounts counts;
  const std::vector<size_t> lens = {128, 128};
  const PostingList got = wand_top_k({frequent, rare}, lens, 3, LOWEST, &counts);
  EXPECT_EQ(got, testing::exhaustive_top_k(exhaustive({frequent, rare}, lens), 3));
  EXPECT_LT(counts.scores, frequent.size() / 20);
  EXPECT_GT(counts.shallow_seeks, 0u);
}

TEST(BlockWandTest, EdgeCases) {
  struct Case {
    const char* name;
    std::vector<PostingList> lists;
    size_t k;
  };
  const std::vector<Case> cases = {
      {"no scorer", {}, 3},
      {"all empty", {{}, {}}, 3},
      {"one empty", {{}, {{4, 1.0f}, {6, 2.0f}}}, 1},
      {"equal scores: smaller documents win",
       {{{1, 1.0f}, {2, 1.0f}, {3, 1.0f}}, {{1, 1.0f}, {2, 1.0f}, {3, 1.0f}}}, 2},
      {"same document in every term", {{{7, 0.5f}}, {{7, 0.25f}}, {{7, 0.125f}}}, 1},
      {"k beyond the matches", {{{1, 1.0f}}, {{2, 2.0f}}}, 10},
      {"last document id", {{{END_DOC - 1, 1.0f}}, {{0, 0.5f}, {END_DOC - 1, 1.0f}}}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<size_t> lens(c.lists.size(), 2);
    EXPECT_EQ(wand_top_k(c.lists, lens, c.k), testing::exhaustive_top_k(exhaustive(c.lists, lens), c.k));
  }
}

TEST(BlockWandTest, LoosenedBoundCoversSumsInAnyOrder) {
  // Scores equal to their bounds, summed in another order, never exceed the
  // loosened sum of the bounds.
  std::mt19937_64 rng(SEED + 2);
  testing::print_seed(SEED + 2);
  SCOPED_TRACE(::testing::Message() << "seed " << SEED + 2);
  std::uniform_real_distribution<float> value(0.0f, 30.0f);
  std::uniform_int_distribution<size_t> count(2, 16);
  int raw_bound_exceeded = 0;
  for (int trial = 0; trial < 20000; ++trial) {
    std::vector<float> v(count(rng));
    for (float& x : v) x = value(rng);
    float bound = 0.0f;
    for (float x : v) bound += x;
    std::shuffle(v.begin(), v.end(), rng);
    float sum = 0.0f;
    for (float x : v) sum += x;
    ASSERT_LE(sum, loosen_score_bound(bound, v.size())) << "trial " << trial;
    raw_bound_exceeded += sum > bound ? 1 : 0;
  }
  // Without the slack the bound would not hold: the order matters.
  EXPECT_GT(raw_bound_exceeded, 0);
}

}  // namespace
}  // namespace morvane::query
