// Combination: turns the scorers of a boolean query's clauses in one segment
// into one scorer, and the segment loops a boolean weight runs on it.
//
// The clause scorers come grouped by Occur (ClauseScorers, each group in
// clause order) with the minimum number of Should clauses that must match.
// Unions made only of term scorers that read term frequencies stay a "term
// union" (their concrete type kept) so that top-k collection can prune them
// with Block-Max WAND; everything else becomes a boxed Scorer.
//
// `TermScorerT` is the segment's term scorer type (recognised among the
// boxed scorers by dynamic_cast; it should be final, so that unions and
// intersections holding it unboxed make no virtual call). It provides, on
// top of Scorer: `bool freq_reading_enabled() const` and what block_wand.h
// lists. `CombinerT` is SumCombiner (scores needed) or DoNothingCombiner.
//
// A BooleanWeight over sub-weights (occur, weight) is meant to be a thin
// layer over this header:
//
//   ClauseScorers clauses;
//   for (auto& [occur, weight] : sub_weights) {
//     MORVANE_ASSIGN_OR_RETURN(BoxedScorer s, weight->scorer(reader, boost));
//     clauses.add(occur, std::move(s));
//   }
//   scorer:           return boolean_scorer<TermScorer>(std::move(clauses), min, scoring_enabled);
//   for_each:         boolean_for_each<TermScorer>(std::move(clauses), min, scoring_enabled, cb);
//   for_each_no_score: boolean_for_each_no_score<TermScorer>(..., cb);
//   for_each_pruning: boolean_for_each_pruning<TermScorer>(..., threshold, cb);
//
// (with boost 1.0 for the three loops). Building the sub-scorers is the only
// step that can fail; the loops return the damage error of a cursor that a
// damaged file cut short, if any.
#pragma once

#include <cstddef>
#include <memory>
#include <utility>
#include <variant>
#include <vector>

#include "morvane/common/check.h"
#include "morvane/query/block_wand.h"
#include "morvane/query/buffered_union_scorer.h"
#include "morvane/query/disjunction.h"
#include "morvane/query/empty_scorer.h"
#include "morvane/query/exclude.h"
#include "morvane/query/intersection.h"
#include "morvane/query/occur.h"
#include "morvane/query/required_optional_scorer.h"
#include "morvane/query/score_combiner.h"
#include "morvane/query/scorer.h"
#include "morvane/query/scorer_loops.h"

namespace morvane::query {

// The scorers of one segment's clauses, grouped by Occur, each group in
// clause order.
struct ClauseScorers {
  std::vector<BoxedScorer> should;
  std::vector<BoxedScorer> must;
  std::vector<BoxedScorer> must_not;

  void add(Occur occur, BoxedScorer scorer) {
    switch (occur) {
      case Occur::Should:
        should.push_back(std::move(scorer));
        return;
      case Occur::Must:
        must.push_back(std::move(scorer));
        return;
      case Occur::MustNot:
        must_not.push_back(std::move(scorer));
        return;
    }
  }
  size_t size() const { return should.size() + must.size() + must_not.size(); }
};

// A list of term scorers whose union is still to be taken, kept unboxed.
template <class TermScorerT>
using TermUnion = std::vector<std::unique_ptr<TermScorerT>>;

// The result of combining one segment's clauses.
template <class TermScorerT>
using SpecializedScorer = std::variant<TermUnion<TermScorerT>, BoxedScorer>;

// A plain scorer: a term union becomes a BufferedUnionScorer over its term
// scorers.
template <class TermScorerT, class CombinerT>
BoxedScorer into_box_scorer(SpecializedScorer<TermScorerT> scorer) {
  if (auto* terms = std::get_if<TermUnion<TermScorerT>>(&scorer)) {
    return std::make_unique<BufferedUnionScorer<TermScorerT, CombinerT>>(std::move(*terms));
  }
  return std::move(std::get<BoxedScorer>(scorer));
}

// The union of `scorers`: one scorer is itself; term scorers that all read
// term frequencies stay a term union; term scorers that do not all read
// them become a buffered union over the unboxed term scorers; anything else
// a buffered union over the boxed scorers. Requires: not empty.
template <class TermScorerT, class CombinerT>
SpecializedScorer<TermScorerT> scorer_union(std::vector<BoxedScorer> scorers) {
  MORVANE_CHECK(!scorers.empty(), "assertion failed: !scorers.is_empty()");
  if (scorers.size() == 1) return std::move(scorers.front());
  bool all_terms = true;
  bool all_read_freqs = true;
  for (const auto& s : scorers) {
    const auto* term = dynamic_cast<const TermScorerT*>(s.get());
    if (term == nullptr) {
      all_terms = false;
      break;
    }
    all_read_freqs = all_read_freqs && term->freq_reading_enabled();
  }
  if (!all_terms) {
    return BoxedScorer(std::make_unique<BufferedUnionScorer<Scorer, CombinerT>>(std::move(scorers)));
  }
  TermUnion<TermScorerT> terms;
  terms.reserve(scorers.size());
  for (auto& s : scorers) terms.emplace_back(static_cast<TermScorerT*>(s.release()));
  if (all_read_freqs) return terms;
  return BoxedScorer(std::make_unique<BufferedUnionScorer<TermScorerT, CombinerT>>(std::move(terms)));
}

// Combines the clause scorers of one segment (at least one, any mix):
// documents matching every Must scorer, at least `minimum_should` Should
// scorers (at least one when there is no Must scorer) and no MustNot scorer.
// With only MustNot scorers nothing matches. With scoring disabled an
// optional Should part is dropped instead of evaluated.
template <class TermScorerT, class CombinerT>
SpecializedScorer<TermScorerT> combine_scorers(ClauseScorers clauses, size_t minimum_should,
                                               bool scoring_enabled) {
  enum class ShouldPart { Ignored, Optional, Required };
  ShouldPart should_part = ShouldPart::Ignored;
  SpecializedScorer<TermScorerT> should_scorer;  // valid when not Ignored
  std::vector<BoxedScorer>& must = clauses.must;

  const size_t n = clauses.should.size();
  const size_t m = minimum_should;
  if (n > 0) {
    if (m > n) return make_empty_scorer();
    if (m == 0) {
      should_part = ShouldPart::Optional;
      should_scorer = scorer_union<TermScorerT, CombinerT>(std::move(clauses.should));
    } else if (m == 1) {
      should_part = ShouldPart::Required;
      should_scorer = into_box_scorer<TermScorerT, CombinerT>(
          scorer_union<TermScorerT, CombinerT>(std::move(clauses.should)));
    } else if (m == n) {
      for (auto& s : clauses.should) must.push_back(std::move(s));
    } else {
      should_part = ShouldPart::Required;
      should_scorer = BoxedScorer(std::make_unique<Disjunction<Scorer, CombinerT>>(
          std::move(clauses.should), m));
    }
  } else if (m > 0) {
    return make_empty_scorer();
  }

  std::unique_ptr<DocSet> exclusion;
  if (clauses.must_not.size() == 1) {
    exclusion = std::move(clauses.must_not.front());
  } else if (clauses.must_not.size() > 1) {
    exclusion = std::make_unique<BufferedUnionScorer<Scorer, DoNothingCombiner>>(
        std::move(clauses.must_not));
  }

  SpecializedScorer<TermScorerT> positive;
  if (!must.empty()) {
    switch (should_part) {
      case ShouldPart::Ignored:
        positive = intersect_scorers<TermScorerT>(std::move(must));
        break;
      case ShouldPart::Optional: {
        BoxedScorer required = intersect_scorers<TermScorerT>(std::move(must));
        if (scoring_enabled) {
          positive = BoxedScorer(std::make_unique<RequiredOptionalScorer>(
              std::move(required),
              into_box_scorer<TermScorerT, CombinerT>(std::move(should_scorer))));
        } else {
          positive = std::move(required);
        }
        break;
      }
      case ShouldPart::Required:
        must.push_back(into_box_scorer<TermScorerT, CombinerT>(std::move(should_scorer)));
        positive = intersect_scorers<TermScorerT>(std::move(must));
        break;
    }
  } else {
    if (should_part == ShouldPart::Ignored) return make_empty_scorer();
    positive = std::move(should_scorer);
  }

  if (exclusion == nullptr) return positive;
  return BoxedScorer(std::make_unique<Exclude>(
      into_box_scorer<TermScorerT, CombinerT>(std::move(positive)), std::move(exclusion)));
}

// A boolean weight's scorer: nothing without clauses; the clause's own
// scorer for one clause (nothing if it is MustNot; the minimum is not
// consulted); otherwise the combination, scored by sums when scoring is
// enabled.
template <class TermScorerT>
BoxedScorer boolean_scorer(ClauseScorers clauses, size_t minimum_should, bool scoring_enabled) {
  if (clauses.size() == 0) return make_empty_scorer();
  if (clauses.size() == 1) {
    if (!clauses.must_not.empty()) return make_empty_scorer();
    return std::move(clauses.must.empty() ? clauses.should.front() : clauses.must.front());
  }
  if (scoring_enabled) {
    return into_box_scorer<TermScorerT, SumCombiner>(combine_scorers<TermScorerT, SumCombiner>(
        std::move(clauses), minimum_should, true));
  }
  return into_box_scorer<TermScorerT, DoNothingCombiner>(
      combine_scorers<TermScorerT, DoNothingCombiner>(std::move(clauses), minimum_should, false));
}

// A boolean weight's for_each: callback(doc, score) for every matching
// document, scores summed.
template <class TermScorerT, class Callback>
std::optional<MorvaneError> boolean_for_each(ClauseScorers clauses, size_t minimum_should, bool scoring_enabled,
                      Callback&& callback) {
  BoxedScorer scorer = into_box_scorer<TermScorerT, SumCombiner>(
      combine_scorers<TermScorerT, SumCombiner>(std::move(clauses), minimum_should, scoring_enabled));
  for_each_scored_doc(*scorer, callback);
  return scorer->error();
}

// A boolean weight's for_each_no_score: callback(std::span<const DocId>)
// for blocks of up to 64 matching documents, no score computed.
template <class TermScorerT, class Callback>
std::optional<MorvaneError> boolean_for_each_no_score(ClauseScorers clauses, size_t minimum_should, bool scoring_enabled,
                               Callback&& callback) {
  BoxedScorer scorer = into_box_scorer<TermScorerT, DoNothingCombiner>(
      combine_scorers<TermScorerT, DoNothingCombiner>(std::move(clauses), minimum_should,
                                                      scoring_enabled));
  for_each_doc_block(*scorer, callback);
  return scorer->error();
}

// A boolean weight's for_each_pruning: threshold = callback(doc, score) for
// the matching documents scoring strictly above the threshold. Always goes
// through the combination (even for one clause); a union of terms is pruned
// with Block-Max WAND.
template <class TermScorerT, class Callback>
std::optional<MorvaneError> boolean_for_each_pruning(ClauseScorers clauses, size_t minimum_should, bool scoring_enabled,
                              float threshold, Callback&& callback) {
  SpecializedScorer<TermScorerT> scorer =
      combine_scorers<TermScorerT, SumCombiner>(std::move(clauses), minimum_should, scoring_enabled);
  if (auto* terms = std::get_if<TermUnion<TermScorerT>>(&scorer)) {
    return block_wand(std::move(*terms), threshold, callback);
  }
  BoxedScorer& boxed = std::get<BoxedScorer>(scorer);
  for_each_pruning_doc(*boxed, threshold, callback);
  return boxed->error();
}

}  // namespace morvane::query
