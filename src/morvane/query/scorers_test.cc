// The combining scorers checked against models computed from the posting
// lists: buffered union, intersection, minimum-match disjunction,
// required-optional, exclusion, and the empty and constant scorers.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "morvane/query/buffered_union_scorer.h"
#include "morvane/query/const_scorer.h"
#include "morvane/query/disjunction.h"
#include "morvane/query/empty_scorer.h"
#include "morvane/query/exclude.h"
#include "morvane/query/intersection.h"
#include "morvane/query/query_test_support.h"
#include "morvane/query/required_optional_scorer.h"
#include "morvane/query/score_combiner.h"

namespace morvane::query {
namespace {

using testing::CallCounts;
using testing::FakeTermScorer;
using testing::Posting;
using testing::PostingList;
using testing::Wrap;

// A fixed seed makes every failure reproducible; the tests add small offsets so that each draws
// its own stream.
constexpr uint64_t SEED = 0x5eed0012;

// Per document, the lists that hold it and the sum of their scores taken in
// list order (the order the union and disjunction combine them in).
struct DocMatches {
  // The number of lists that hold the document.
  size_t count = 0;
  // Added in list order because float sums depend on order, and the scorers combine in that order.
  float sum = 0.0f;
};

// Lists are walked in order, so each document's sum is built in the same order the union adds them
// in.
std::map<DocId, DocMatches> matches_by_doc(const std::vector<PostingList>& lists) {
  std::map<DocId, DocMatches> out;
  for (const auto& list : lists) {
    for (const Posting& p : list) {
      DocMatches& m = out[p.doc];
      ++m.count;
      m.sum += p.score;
    }
  }
  return out;
}

// All scorers share one `counts`, so the tests read totals across lists.
std::vector<std::unique_ptr<FakeTermScorer>> fakes(const std::vector<PostingList>& lists, size_t block_len = 8,
                                                   CallCounts* counts = nullptr) {
  std::vector<std::unique_ptr<FakeTermScorer>> out;
  for (const auto& l : lists) out.push_back(std::make_unique<FakeTermScorer>(l, block_len, true, counts));
  return out;
}

// `wrap` chooses how each list is boxed; the tests use Term and Opaque to reach both the typed and
// the generic paths.
std::vector<BoxedScorer> boxed(const std::vector<PostingList>& lists, Wrap wrap) {
  std::vector<BoxedScorer> out;
  for (const auto& l : lists) out.push_back(testing::make_scorer(l, wrap));
  return out;
}

// Seeded random list sets of a few shapes: dense, sparse with gaps beyond a
// union window, and near the largest document id.
std::vector<PostingList> random_lists(std::mt19937_64& rng, size_t n, int shape) {
  // The density lies between 0.002 and 0.5, so lists range from nearly empty to half full.
  std::vector<PostingList> lists;
  std::uniform_real_distribution<double> density(0.002, 0.5);
  for (size_t i = 0; i < n; ++i) {
    switch (shape) {
      case 0:
        lists.push_back(testing::random_list(rng, 3000, density(rng), false));
        break;
      case 1:
        lists.push_back(testing::random_sparse_list(rng, 12));
        break;
      default: {
        // Documents just below END_DOC: the last window must stop there.
        PostingList l = testing::random_list(rng, 600, density(rng), false);
        // Example: a list over 0..599 shifted by END_DOC - 600 ends at END_DOC - 1 at most.
        for (Posting& p : l) p.doc += END_DOC - 600;
        lists.push_back(std::move(l));
        break;
      }
    }
  }
  return lists;
}

// Every query on an empty scorer reports nothing: END_DOC for position, 0 for sizes and score.
TEST(EmptyScorerTest, MatchesNothing) {
  EmptyScorer s;
  EXPECT_EQ(s.doc(), END_DOC);
  EXPECT_EQ(s.advance(), END_DOC);
  EXPECT_EQ(s.seek(10), END_DOC);
  EXPECT_EQ(s.size_hint(), 0u);
  EXPECT_EQ(s.score(), 0.0f);
  EXPECT_EQ(s.count_including_deleted(), 0u);
}

TEST(ConstScorerTest, KeepsDocumentsWithOneScore) {
  std::mt19937_64 rng(SEED);
  testing::print_seed(SEED);
  SCOPED_TRACE(::testing::Message() << "seed " << SEED);
  const PostingList list = testing::random_list(rng, 5000, 0.1, false);
  PostingList expected = list;
  for (Posting& p : expected) p.score = 2.5f;
  // The documents pass through unchanged while every score becomes 2.5, and the size hint still
  // equals the list length.
  ConstScorer s(std::make_unique<FakeTermScorer>(list, 8), 2.5f);
  EXPECT_EQ(s.size_hint(), list.size());
  testing::expect_same_cursor(s, expected, rng, true, 0.0f);
}

TEST(BufferedUnionScorerTest, MatchesModelOfListsAndScores) {
  std::mt19937_64 rng(SEED);
  testing::print_seed(SEED);
  SCOPED_TRACE(::testing::Message() << "seed " << SEED);
  for (int trial = 0; trial < testing::test_rounds(150); ++trial) {
    SCOPED_TRACE(trial);
    // Trials cycle over the three shapes and one to six lists.
    const int shape = trial % 3;
    const size_t n = 1 + trial % 6;
    const auto lists = random_lists(rng, n, shape);
    PostingList expected;
    for (const auto& [doc, m] : matches_by_doc(lists)) expected.push_back(Posting{doc, m.sum});
    // Even trials hold the fakes by concrete type and odd ones through the Scorer base, so both
    // template paths must meet the same model.
    if (trial % 2 == 0) {
      BufferedUnionScorer<FakeTermScorer, SumCombiner> u(fakes(lists));
      // Scores are summed in list order: exactly the model's sums.
      testing::expect_same_cursor(u, expected, rng, true, 0.0f);
    } else {
      BufferedUnionScorer<Scorer, SumCombiner> u(boxed(lists, Wrap::Opaque));
      testing::expect_same_cursor(u, expected, rng, true, 0.0f);
    }
  }
}

TEST(BufferedUnionScorerTest, CountsWithAndWithoutAliveBits) {
  std::mt19937_64 rng(SEED + 1);
  testing::print_seed(SEED + 1);
  SCOPED_TRACE(::testing::Message() << "seed " << SEED + 1);
  for (int trial = 0; trial < 100; ++trial) {
    SCOPED_TRACE(trial);
    const auto lists = random_lists(rng, 1 + trial % 5, trial % 2);
    // This starts at 1 so an empty set of lists still gets a non-empty alive set; example: a last
    // document of 4999 gives 5000.
    DocId max_doc = 1;
    for (const auto& l : lists) {
      if (!l.empty()) max_doc = std::max(max_doc, l.back().doc + 1);
    }
    // Sometimes an alive set shorter than the documents: beyond it, deleted.
    const ReadOnlyBitSet alive = testing::random_alive(rng, trial % 4 == 0 ? max_doc / 2 : max_doc, 0.7);
    PostingList expected;
    for (const auto& [doc, m] : matches_by_doc(lists)) expected.push_back(Posting{doc, m.sum});
    BufferedUnionScorer<FakeTermScorer, DoNothingCombiner> u(fakes(lists));
    // The alive set is passed on even trials only, so odd trials check the cursor without
    // deletions.
    testing::expect_same_cursor(u, expected, rng, false, 0.0f, trial % 2 == 0 ? &alive : nullptr);
    // Counting from the start, without any move first.
    BufferedUnionScorer<FakeTermScorer, SumCombiner> fresh(fakes(lists));
    uint32_t alive_count = 0;
    for (const Posting& p : expected) alive_count += alive.contains(p.doc) ? 1 : 0;
    // Only matched documents that are alive are counted; documents beyond a short alive set count
    // as deleted.
    EXPECT_EQ(fresh.count(alive), alive_count);
    BufferedUnionScorer<FakeTermScorer, SumCombiner> fresh2(fakes(lists));
    // Counting including deleted documents must equal the union's full size, whatever the alive
    // bits say.
    EXPECT_EQ(fresh2.count_including_deleted(), expected.size());
  }
}

TEST(BufferedUnionScorerTest, DoNothingCombinerNeverAsksForScores) {
  CallCounts counts;
  const std::vector<PostingList> lists = {{{1, 1.0f}, {5000, 1.0f}}, {{1, 2.0f}, {9000, 1.0f}}};
  BufferedUnionScorer<FakeTermScorer, DoNothingCombiner> u(fakes(lists, 8, &counts));
  EXPECT_EQ(u.doc(), 1u);
  // The two lists score 1.0 and 2.0 on document 1, yet the combiner reads 1.0.
  EXPECT_EQ(u.score(), 1.0f);
  EXPECT_EQ(u.advance(), 5000u);
  EXPECT_EQ(u.advance(), 9000u);
  EXPECT_EQ(u.advance(), END_DOC);
  // Not a single score call reached the fakes, which shows update() never touched them.
  EXPECT_EQ(counts.scores, 0u);
}

TEST(BufferedUnionScorerTest, FarSeekSkipsWindowsWithoutVisitingThem) {
  CallCounts counts;
  PostingList dense;
  // Both lists hold every document below 100000 with score 1.0, so any hit scores 2.0.
  for (DocId d = 0; d < 100000; ++d) dense.push_back(Posting{d, 1.0f});
  BufferedUnionScorer<FakeTermScorer, SumCombiner> u(fakes({dense, dense}, 8, &counts));
  EXPECT_EQ(u.doc(), 0u);
  const size_t before = counts.advances;
  EXPECT_EQ(u.seek(90000), 90000u);
  EXPECT_EQ(u.score(), 2.0f);
  // Only the new window (4096 documents per list) was read.
  EXPECT_LE(counts.advances - before, 2u * HORIZON);
  // At least one seek per list shows the jump used seek rather than advancing through the skipped
  // windows.
  EXPECT_GE(counts.seeks, 2u);
  // A near seek inside the window moves within it.
  EXPECT_EQ(u.seek(90100), 90100u);
  EXPECT_EQ(u.advance(), 90101u);
  // Example: the two lists each hold 100000 documents, and the hint reports 100000.
  EXPECT_EQ(u.size_hint(), 100000u);
}

TEST(BufferedUnionScorerTest, EmptyAndExhaustedInputs) {
  const PostingList empty;
  struct Case {
    const char* name;
    std::vector<PostingList> lists;
    PostingList expected;
  };
  // The window-edge case puts 4095 and 4096 on either side of a 4096-document window boundary, and
  // the last case puts two documents in different windows near END_DOC.
  const std::vector<Case> cases = {
      {"no cursor", {}, {}},
      {"only empty cursors", {empty, empty}, {}},
      {"one empty one not", {empty, {{7, 1.5f}}}, {{7, 1.5f}}},
      {"same document twice", {{{3, 1.0f}}, {{3, 2.0f}}}, {{3, 3.0f}}},
      {"window edge", {{{0, 1.0f}, {4095, 1.0f}}, {{4096, 1.0f}, {8191, 1.0f}}},
       {{0, 1.0f}, {4095, 1.0f}, {4096, 1.0f}, {8191, 1.0f}}},
      {"last document id", {{{END_DOC - 1, 1.0f}}, {{END_DOC - 4097, 2.0f}}},
       {{END_DOC - 4097, 2.0f}, {END_DOC - 1, 1.0f}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BufferedUnionScorer<FakeTermScorer, SumCombiner> u(fakes(c.lists));
    EXPECT_EQ(testing::drain(u), c.expected);
    // Once drained, the union keeps returning END_DOC.
    EXPECT_EQ(u.advance(), END_DOC);
  }
}

// The intersection's score: left + right + others, the lists ordered by size
// (stable), as the intersection orders its cursors.
PostingList intersection_model(const std::vector<PostingList>& lists) {
  std::vector<size_t> order(lists.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Example: sizes [5, 2, 5] give the order [1, 0, 2], since the stable sort keeps equal sizes in
  // list order.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return lists[a].size() < lists[b].size(); });
  std::vector<std::map<DocId, float>> maps;
  for (const auto& l : lists) {
    std::map<DocId, float> m;
    for (const Posting& p : l) m[p.doc] = p.score;
    maps.push_back(std::move(m));
  }
  PostingList out;
  // Walking the smallest list and adding the others in size order reproduces the intersection's
  // float sum exactly.
  for (const auto& [doc, score] : maps[order[0]]) {
    float sum = score;
    bool all = true;
    for (size_t k = 1; k < order.size() && all; ++k) {
      auto it = maps[order[k]].find(doc);
      if (it == maps[order[k]].end()) {
        all = false;
      } else {
        sum += it->second;
      }
    }
    if (all) out.push_back(Posting{doc, sum});
  }
  return out;
}

TEST(IntersectionTest, MatchesModelOfListsAndScores) {
  std::mt19937_64 rng(SEED + 2);
  testing::print_seed(SEED + 2);
  SCOPED_TRACE(::testing::Message() << "seed " << SEED + 2);
  size_t non_empty = 0;
  for (int trial = 0; trial < testing::test_rounds(200); ++trial) {
    SCOPED_TRACE(trial);
    const size_t n = 1 + trial % 5;
    std::vector<PostingList> lists;
    // Densities of at least 0.2 over 4000 documents keep intersections of up to five lists mostly
    // non-empty.
    std::uniform_real_distribution<double> density(0.2, 0.9);
    for (size_t i = 0; i < n; ++i) lists.push_back(testing::random_list(rng, 4000, density(rng), false));
    const PostingList expected = intersection_model(lists);
    non_empty += expected.empty() ? 0 : 1;
    // Every third trial uses opaque scorers, so the generic intersection is checked as well.
    const Wrap wrap = trial % 3 == 0 ? Wrap::Opaque : Wrap::Term;
    BoxedScorer s = intersect_scorers<FakeTermScorer>(boxed(lists, wrap));
    testing::expect_same_cursor(*s, expected, rng, true, 0.0f);
  }
  // This keeps the test from passing on empty intersections alone.
  EXPECT_GT(non_empty, 100u);
}

TEST(IntersectionTest, HoldsTwoTermScorersUnboxed) {
  const std::vector<PostingList> lists = {{{1, 1.0f}, {2, 1.0f}}, {{2, 1.0f}}};
  BoxedScorer terms = intersect_scorers<FakeTermScorer>(boxed(lists, Wrap::Term));
  using TermIntersection = Intersection<FakeTermScorer, FakeTermScorer>;
  // Two term scorers produce an intersection specialised on the fake type rather than one over
  // boxed scorers.
  EXPECT_NE(dynamic_cast<TermIntersection*>(terms.get()), nullptr);
  BoxedScorer mixed = intersect_scorers<FakeTermScorer>(boxed(lists, Wrap::Opaque));
  using BoxedIntersection = Intersection<Scorer, Scorer>;
  EXPECT_NE(dynamic_cast<BoxedIntersection*>(mixed.get()), nullptr);
  // The smaller list drives.
  EXPECT_EQ(terms->size_hint(), 1u);
  // At creation the intersection already stands on 2, the first document both lists share.
  EXPECT_EQ(terms->doc(), 2u);
}

TEST(IntersectionTest, NoCommonDocumentIsEmpty) {
  struct Case {
    const char* name;
    std::vector<PostingList> lists;
  };
  const std::vector<Case> cases = {
      {"no scorer", {}},
      {"disjoint", {{{1, 1.0f}, {3, 1.0f}}, {{2, 1.0f}, {4, 1.0f}}}},
      {"one empty", {{{1, 1.0f}}, {}, {{1, 1.0f}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BoxedScorer s = intersect_scorers<FakeTermScorer>(boxed(c.lists, Wrap::Term));
    // Each case must yield an EmptyScorer object itself, not merely a scorer that happens to match
    // nothing.
    EXPECT_NE(dynamic_cast<EmptyScorer*>(s.get()), nullptr);
  }
}

TEST(DisjunctionTest, MatchesModelOfMinimumMatch) {
  std::mt19937_64 rng(SEED + 3);
  testing::print_seed(SEED + 3);
  SCOPED_TRACE(::testing::Message() << "seed " << SEED + 3);
  for (int trial = 0; trial < testing::test_rounds(100); ++trial) {
    SCOPED_TRACE(trial);
    const size_t n = 2 + trial % 5;
    const auto lists = random_lists(rng, n, trial % 3);
    const auto by_doc = matches_by_doc(lists);
    // k runs up to n + 1, beyond the number of lists, so the last k expects no document.
    for (size_t k = 2; k <= n + 1; ++k) {
      SCOPED_TRACE(k);
      PostingList expected;
      for (const auto& [doc, m] : by_doc) {
        if (m.count >= k) expected.push_back(Posting{doc, m.sum});
      }
      std::vector<std::unique_ptr<Scorer>> scorers;
      for (auto& f : fakes(lists)) scorers.push_back(std::move(f));
      Disjunction<Scorer, SumCombiner> d(std::move(scorers), k);
      // Ties on a document are combined in list order: exact sums.
      testing::expect_same_cursor(d, expected, rng, true, 0.0f);
    }
  }
}

TEST(RequiredOptionalScorerTest, RequiredDocumentsWithOptionalScoreAdded) {
  std::mt19937_64 rng(SEED + 4);
  testing::print_seed(SEED + 4);
  SCOPED_TRACE(::testing::Message() << "seed " << SEED + 4);
  for (int trial = 0; trial < 100; ++trial) {
    SCOPED_TRACE(trial);
    const auto lists = random_lists(rng, 2, trial % 2);
    std::map<DocId, float> optional;
    for (const Posting& p : lists[1]) optional[p.doc] = p.score;
    PostingList expected;
    for (const Posting& p : lists[0]) {
      auto it = optional.find(p.doc);
      // Every required document stays, and the optional score is added only where the optional
      // list also holds it.
      expected.push_back(Posting{p.doc, it == optional.end() ? p.score : p.score + it->second});
    }
    RequiredOptionalScorer s(testing::make_scorer(lists[0], Wrap::Term),
                             testing::make_scorer(lists[1], Wrap::Term));
    testing::expect_same_cursor(s, expected, rng, true, 0.0f);
  }
}

TEST(RequiredOptionalScorerTest, ScoreIsCachedUntilMove) {
  CallCounts counts;
  RequiredOptionalScorer s(testing::make_scorer({{2, 1.0f}, {4, 1.0f}}, Wrap::Term, 8, &counts),
                           testing::make_scorer({{2, 0.5f}}, Wrap::Term, 8, &counts));
  EXPECT_EQ(s.score(), 1.5f);
  EXPECT_EQ(s.score(), 1.5f);
  // The first score() asks each fake once; the second is served from the cache.
  EXPECT_EQ(counts.scores, 2u);
  EXPECT_EQ(s.advance(), 4u);
  // Document 4 is missing from the optional list, so only the required score remains.
  EXPECT_EQ(s.score(), 1.0f);
}

TEST(ExcludeTest, DropsExcludedDocuments) {
  std::mt19937_64 rng(SEED + 5);
  testing::print_seed(SEED + 5);
  SCOPED_TRACE(::testing::Message() << "seed " << SEED + 5);
  for (int trial = 0; trial < 150; ++trial) {
    SCOPED_TRACE(trial);
    const auto lists = random_lists(rng, 2, trial % 3);
    std::map<DocId, float> excluded;
    for (const Posting& p : lists[1]) excluded[p.doc] = p.score;
    PostingList expected;
    for (const Posting& p : lists[0]) {
      if (!excluded.contains(p.doc)) expected.push_back(p);
    }
    Exclude s(testing::make_scorer(lists[0], Wrap::Term), testing::make_scorer(lists[1], Wrap::Term));
    // The size hint is the required list's size, not reduced by the excluded documents.
    EXPECT_EQ(s.size_hint(), lists[0].size());
    testing::expect_same_cursor(s, expected, rng, true, 0.0f);
  }
}

TEST(ExcludeTest, FirstDocumentsExcludedAtCreation) {
  Exclude s(testing::make_scorer({{1, 1.0f}, {2, 1.0f}, {3, 1.0f}}, Wrap::Term),
            testing::make_scorer({{1, 1.0f}, {2, 1.0f}}, Wrap::Term));
  // Documents 1 and 2 are dropped while the scorer is built, so it already stands on 3.
  EXPECT_EQ(s.doc(), 3u);
  EXPECT_EQ(s.advance(), END_DOC);
}

}  // namespace
}  // namespace morvane::query
