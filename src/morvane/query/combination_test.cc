// The boolean combination rules checked against a brute-force model over
// seeded random posting lists: every mix of Must / Should / MustNot clauses,
// every minimum number of Should clauses from 0 to n + 1, scoring on and off,
// through the scorer, the three segment loops and counting.
#include "morvane/query/combination.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include "morvane/query/query_test_support.h"

namespace morvane::query {
namespace {

using testing::CallCounts;
using testing::FakeTermScorer;
using testing::Posting;
using testing::PostingList;
using testing::Wrap;

// Fixed seed for the model test; it is printed and traced so a failing trial can be run again with
// the same random clauses.
constexpr uint64_t SEED = 0xb001ea9;

// One clause of a generated query: how it occurs, the postings it matches in increasing doc order,
// and how make_scorer wraps those postings.
struct Clause {
  Occur occur;
  PostingList list;
  Wrap wrap = Wrap::Term;
};

// Turns the clauses into scorers in their given order. A non-null `counts` is handed to every
// scorer so that a test can see the calls made on them.
ClauseScorers build(const std::vector<Clause>& clauses, CallCounts* counts = nullptr) {
  ClauseScorers out;
  for (const Clause& c : clauses) out.add(c.occur, testing::make_scorer(c.list, c.wrap, 8, counts));
  return out;
}

// The documents (and summed scores) the combination must produce, computed
// from the lists: every Must list, at least `minimum` Should lists (at least
// one without Must lists), no MustNot list; nothing with neither Must nor
// Should lists. `single_clause_rule`: a lone clause is its own scorer.
PostingList model(const std::vector<Clause>& clauses, size_t minimum, bool single_clause_rule) {
  // With the single-clause rule, a lone Should clause keeps its whole list whatever the minimum
  // is, as the EdgeCases test expects of the weight's scorer.
  if (single_clause_rule && clauses.empty()) return {};
  if (single_clause_rule && clauses.size() == 1) {
    return clauses[0].occur == Occur::MustNot ? PostingList{} : clauses[0].list;
  }
  size_t n_must = 0, n_should = 0;
  for (const Clause& c : clauses) {
    n_must += c.occur == Occur::Must ? 1 : 0;
    n_should += c.occur == Occur::Should ? 1 : 0;
  }
  // Only MustNot clauses, or no clauses at all, match nothing.
  if (n_must == 0 && n_should == 0) return {};
  // A minimum above the Should count can never be met, even when the Must clauses match. For
  // example, Must a with Should b and c at minimum 3 gives nothing.
  if (minimum > n_should) return {};
  // Without Must clauses, minimum 0 counts as 1, so Should a, Should b at minimum 0 is their
  // union. With Must clauses, minimum 0 lets Should clauses add only to the score.
  const size_t required = n_must == 0 ? std::max<size_t>(minimum, 1) : minimum;
  // std::set keeps the candidates sorted, so the model's output comes in increasing doc order,
  // like a cursor's.
  std::set<DocId> candidates;
  for (const Clause& c : clauses) {
    for (const Posting& p : c.list) candidates.insert(p.doc);
  }
  // One doc-to-score map per clause, indexed like `clauses`, so each candidate is looked up
  // instead of walking the lists together.
  std::vector<std::map<DocId, float>> maps;
  for (const Clause& c : clauses) {
    std::map<DocId, float> m;
    for (const Posting& p : c.list) m[p.doc] = p.score;
    maps.push_back(std::move(m));
  }
  PostingList out;
  for (DocId doc : candidates) {
    bool ok = true;
    size_t should = 0;
    float score = 0.0f;
    // Stops at the first missing Must or present MustNot. Scores are summed in clause order, the
    // order the disjunction's heap ties also keep.
    for (size_t i = 0; i < clauses.size() && ok; ++i) {
      auto it = maps[i].find(doc);
      const bool hit = it != maps[i].end();
      switch (clauses[i].occur) {
        case Occur::Must:
          ok = hit;
          if (hit) score += it->second;
          break;
        case Occur::MustNot:
          ok = !hit;
          break;
        case Occur::Should:
          if (hit) {
            ++should;
            score += it->second;
          }
          break;
      }
    }
    // Example: Must a, Should b at minimum 0 on doc 2 gives 2.0 + 0.5 = 2.5 with should = 1 >=
    // required 0.
    if (ok && should >= required) out.push_back(Posting{doc, score});
  }
  return out;
}

std::vector<DocId> docs_of(const PostingList& list) {
  std::vector<DocId> out;
  for (const Posting& p : list) out.push_back(p.doc);
  return out;
}

// Requires the same documents in the same order, and each score within a relative 1e-5 of the
// wanted one. A wanted score of 0 allows no difference.
void expect_scores_near(const PostingList& got, const PostingList& want) {
  ASSERT_EQ(docs_of(got), docs_of(want));
  for (size_t i = 0; i < got.size(); ++i) {
    ASSERT_NEAR(got[i].score, want[i].score, std::fabs(want[i].score) * 1e-5f) << "doc " << got[i].doc;
  }
}

// One random query: clause counts, lists of mixed densities sharing many
// documents, a random wrap per clause.
std::vector<Clause> random_clauses(std::mt19937_64& rng, int trial) {
  // Each query has 0–2 Must, 0–4 Should and 0–2 MustNot clauses. Wrap draw 0 is Opaque, 1 is
  // TermNoFreqs and 2–5 are Term.
  std::uniform_int_distribution<int> n_must(0, 2), n_should(0, 4), n_not(0, 2), wrap(0, 5);
  std::uniform_real_distribution<double> density(0.05, 0.6);
  // Every fourth trial spreads the documents over a larger id range.
  const DocId max_doc = trial % 4 == 0 ? 12000 : 1500;
  std::vector<Clause> clauses;
  const int counts[3] = {n_must(rng), n_should(rng), n_not(rng)};
  const Occur occurs[3] = {Occur::Must, Occur::Should, Occur::MustNot};
  for (int k = 0; k < 3; ++k) {
    for (int i = 0; i < counts[k]; ++i) {
      const int w = wrap(rng);
      // Mostly term scorers, so that term unions and WAND are exercised.
      clauses.push_back(Clause{occurs[k], testing::random_list(rng, max_doc, density(rng), trial % 2 == 0),
                               w == 0 ? Wrap::Opaque : w == 1 ? Wrap::TermNoFreqs : Wrap::Term});
    }
  }
  // Shuffling mixes the occurs, so clauses do not always arrive as Must first, then Should, then
  // MustNot.
  std::shuffle(clauses.begin(), clauses.end(), rng);
  return clauses;
}

TEST(CombinationTest, EveryOccurMixAndMinimumMatchesModel) {
  const uint64_t seed = SEED;
  std::mt19937_64 rng(seed);
  testing::print_seed(seed);
  SCOPED_TRACE(::testing::Message() << "seed " << seed);
  size_t non_empty_results = 0;
  size_t cases = 0;
  // The number of trials comes from test_rounds, given 60.
  const int rounds = testing::test_rounds(60);
  for (int trial = 0; trial < rounds; ++trial) {
    SCOPED_TRACE(::testing::Message() << "trial " << trial);
    const std::vector<Clause> clauses = random_clauses(rng, trial);
    size_t n_should = 0;
    for (const Clause& c : clauses) n_should += c.occur == Occur::Should ? 1 : 0;
    // One past the largest document of any list (each list's last posting is its largest), and at
    // least 1; it sizes the random alive set.
    DocId max_doc = 1;
    for (const Clause& c : clauses) {
      if (!c.list.empty()) max_doc = std::max(max_doc, c.list.back().doc + 1);
    }
    const ReadOnlyBitSet alive = testing::random_alive(rng, max_doc, 0.8);
    // Runs the minimum to one past the Should count, so that each query also checks a minimum that
    // cannot be met.
    for (size_t minimum = 0; minimum <= n_should + 1; ++minimum) {
      // Two expectations: `want` always goes through the combination, while `want_single` lets a
      // lone clause stand as its own scorer. They differ only for one-clause queries.
      const PostingList want = model(clauses, minimum, false);
      const PostingList want_single = model(clauses, minimum, true);
      for (bool scoring : {true, false}) {
        SCOPED_TRACE(::testing::Message() << "minimum " << minimum << " scoring " << scoring);
        ++cases;
        non_empty_results += want.empty() ? 0 : 1;

        // The weight's scorer, driven by random moves.
        BoxedScorer scorer = boolean_scorer<FakeTermScorer>(build(clauses), minimum, scoring);
        // The weight's scorer follows the single-clause rule, so it is checked against want_single
        // under random advance and seek moves.
        testing::expect_same_cursor(*scorer, want_single, rng, scoring, 1e-5f);

        // Counting, with and without deletions.
        uint32_t want_alive = 0;
        for (const Posting& p : want_single) want_alive += alive.contains(p.doc) ? 1 : 0;
        // Each count builds a fresh scorer, because counting consumes the cursor.
        EXPECT_EQ(boolean_scorer<FakeTermScorer>(build(clauses), minimum, scoring)->count(alive), want_alive);
        EXPECT_EQ(boolean_scorer<FakeTermScorer>(build(clauses), minimum, scoring)->count_including_deleted(),
                  want_single.size());

        // for_each and for_each_no_score go through the combination even
        // for one clause.
        PostingList each;
        // for_each always combines, so its documents and scores are checked against `want`.
        boolean_for_each<FakeTermScorer>(build(clauses), minimum, scoring,
                                         [&](DocId d, float s) { each.push_back(Posting{d, s}); });
        // With scoring off, only the documents are compared.
        if (scoring) {
          expect_scores_near(each, want);
        } else {
          ASSERT_EQ(docs_of(each), docs_of(want));
        }
        std::vector<DocId> blocks;
        bool short_block_seen = false;
        // Every block but the last must be full. Once a short block has been seen, any further
        // block fails the ASSERT_FALSE.
        boolean_for_each_no_score<FakeTermScorer>(build(clauses), minimum, scoring,
                                                  [&](std::span<const DocId> block) {
                                                    ASSERT_FALSE(short_block_seen);
                                                    short_block_seen = block.size() < COLLECT_BLOCK_BUFFER_LEN;
                                                    blocks.insert(blocks.end(), block.begin(), block.end());
                                                  });
        ASSERT_EQ(blocks, docs_of(want));

        // Top-k with pruning equals the best k of the same scores.
        if (scoring) {
          // Pruning starts from the lowest finite float, so no document is skipped before the
          // collector raises the threshold through its return value.
          for (size_t k : {1, 3, 10}) {
            testing::TopK top(k);
            boolean_for_each_pruning<FakeTermScorer>(build(clauses), minimum, scoring, -3.4028235e38f,
                                                     [&](DocId d, float s) { return top.push(d, s); });
            // Must equal the best k taken exhaustively from the for_each results of the same
            // query.
            ASSERT_EQ(top.result(), testing::exhaustive_top_k(each, k)) << "k " << k;
          }
        }
      }
    }
  }
  // Keeps the random lists meaningful: more than a quarter of the cases must expect at least one
  // document.
  EXPECT_GT(non_empty_results, cases / 4);
}

// Two Should clauses, where the second clause's wrap decides which union combine_scorers builds.
TEST(CombinationTest, UnionKindFollowsTheScorers) {
  const PostingList a = {{1, 1.0f}, {3, 1.0f}};
  const PostingList b = {{2, 1.0f}, {3, 1.0f}};
  struct Case {
    const char* name;
    Wrap wrap_b;
    bool term_union;
    bool unboxed_terms;
  };
  const std::vector<Case> cases = {
      {"terms reading freqs stay a term union", Wrap::Term, true, false},
      {"terms without freqs: buffered union of terms", Wrap::TermNoFreqs, false, true},
      {"any other scorer: buffered union of boxed scorers", Wrap::Opaque, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClauseScorers clauses = build({{Occur::Should, a, Wrap::Term}, {Occur::Should, b, c.wrap_b}});
    SpecializedScorer<FakeTermScorer> s =
        combine_scorers<FakeTermScorer, SumCombiner>(std::move(clauses), 0, true);
    EXPECT_EQ(std::holds_alternative<TermUnion<FakeTermScorer>>(s), c.term_union);
    if (!c.term_union) {
      // Whatever is not a term union is expected as a BoxedScorer, which is either a buffered
      // union over the term scorers themselves or one over boxed scorers.
      Scorer* boxed = std::get<BoxedScorer>(s).get();
      using TermsUnion = BufferedUnionScorer<FakeTermScorer, SumCombiner>;
      using BoxedUnion = BufferedUnionScorer<Scorer, SumCombiner>;
      EXPECT_EQ(dynamic_cast<TermsUnion*>(boxed) != nullptr, c.unboxed_terms);
      EXPECT_EQ(dynamic_cast<BoxedUnion*>(boxed) != nullptr, !c.unboxed_terms);
    }
    BoxedScorer plain = into_box_scorer<FakeTermScorer, SumCombiner>(std::move(s));
    // Whatever the kind, the union's result is the same: doc 3, in both lists, scores 1.0 + 1.0 =
    // 2.0.
    EXPECT_EQ(testing::drain(*plain), (PostingList{{1, 1.0f}, {2, 1.0f}, {3, 2.0f}}));
  }
}

// Hand-checked cases. Example: Should a, b, c at minimum 2 gives doc 2 (2.0 + 0.5 + 8.0 = 10.5)
// and doc 9 (4.0 + 0.25 = 4.25).
TEST(CombinationTest, EdgeCases) {
  const PostingList a = {{1, 1.0f}, {2, 2.0f}, {5, 1.0f}, {9, 4.0f}};
  const PostingList b = {{2, 0.5f}, {3, 0.5f}, {9, 0.25f}};
  const PostingList c = {{2, 8.0f}, {7, 8.0f}};
  struct Case {
    const char* name;
    std::vector<Clause> clauses;
    size_t minimum;
    bool scoring;
    PostingList expected;  // from the weight's scorer
  };
  const std::vector<Case> cases = {
      {"no clause", {}, 0, true, {}},
      {"one MustNot", {{Occur::MustNot, a}}, 0, true, {}},
      {"only MustNot clauses", {{Occur::MustNot, a}, {Occur::MustNot, b}}, 0, true, {}},
      {"Should a, Should b, minimum 2 is Must a, Must b",
       {{Occur::Should, a}, {Occur::Should, b}}, 2, true, {{2, 2.5f}, {9, 4.25f}}},
      {"minimum 3 over two Should with matching Must",
       {{Occur::Must, a}, {Occur::Should, b}, {Occur::Should, c}}, 3, true, {}},
      {"Must a, Should b: documents of a, b adds to the score",
       {{Occur::Must, a}, {Occur::Should, b}}, 0, true, {{1, 1.0f}, {2, 2.5f}, {5, 1.0f}, {9, 4.25f}}},
      {"one Should clause with minimum 2 is still its own scorer", {{Occur::Should, a}}, 2, true, a},
      {"minimum 1 without Should clauses", {{Occur::Must, a}, {Occur::MustNot, b}}, 1, true, {}},
      {"Must a, MustNot b", {{Occur::Must, a}, {Occur::MustNot, b}}, 0, true, {{1, 1.0f}, {5, 1.0f}}},
      {"two of three Should", {{Occur::Should, a}, {Occur::Should, b}, {Occur::Should, c}}, 2, true,
       {{2, 10.5f}, {9, 4.25f}}},
      {"Should union minus two MustNot",
       {{Occur::Should, a}, {Occur::Should, b}, {Occur::MustNot, c}, {Occur::MustNot, {{9, 1.0f}}}}, 0, true,
       {{1, 1.0f}, {3, 0.5f}, {5, 1.0f}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    BoxedScorer s = boolean_scorer<FakeTermScorer>(build(k.clauses), k.minimum, k.scoring);
    EXPECT_EQ(testing::drain(*s), k.expected);
  }
}

// With scoring off, a Should clause beside a Must clause at minimum 0 cannot change the result, so
// its scorer must not be advanced, sought or scored.
TEST(CombinationTest, DisabledScoringNeverEvaluatesOptionalShould) {
  const PostingList a = {{1, 1.0f}, {2, 2.0f}};
  const PostingList b = {{2, 0.5f}, {3, 0.5f}};
  CallCounts b_counts;
  ClauseScorers clauses;
  clauses.add(Occur::Must, testing::make_scorer(a, Wrap::Term));
  clauses.add(Occur::Should, testing::make_scorer(b, Wrap::Term, 8, &b_counts));
  BoxedScorer s = boolean_scorer<FakeTermScorer>(std::move(clauses), 0, false);
  // Doc 3, matched only by the Should clause, is not returned.
  EXPECT_EQ(docs_of(testing::drain(*s)), (std::vector<DocId>{1, 2}));
  EXPECT_EQ(b_counts.advances + b_counts.seeks + b_counts.scores, 0u);
}

// One Should clause at minimum 2: the weight's scorer is the clause itself and counts both
// documents, while the pruning loop yields nothing.
TEST(CombinationTest, SingleClauseMinimumAboveCountEmptiesOnlyPruning) {
  const PostingList a = {{1, 1.0f}, {2, 2.0f}};
  ClauseScorers for_scorer;
  for_scorer.add(Occur::Should, testing::make_scorer(a, Wrap::Term));
  EXPECT_EQ(boolean_scorer<FakeTermScorer>(std::move(for_scorer), 2, true)->count_including_deleted(), 2u);
  ClauseScorers for_pruning;
  for_pruning.add(Occur::Should, testing::make_scorer(a, Wrap::Term));
  size_t calls = 0;
  boolean_for_each_pruning<FakeTermScorer>(std::move(for_pruning), 2, true, -1.0f, [&](DocId, float) {
    ++calls;
    // Returns the threshold unchanged; the test checks only that the callback is never called.
    return -1.0f;
  });
  EXPECT_EQ(calls, 0u);
}

}  // namespace
}  // namespace morvane::query
