// Score combiners: accumulate the scores of the sub-cursors that match one
// document of a union or disjunction.
//
// A combiner is a small value type (one per document slot of a union window):
// `update(scorer)` adds the scorer's current score, `score()` reads the
// combined value, `clear()` starts over. They are template parameters of the
// combining scorers so that no virtual call is made per document. Single
// owner; not thread-safe.
#pragma once

namespace morvane::query {

// Sums the scores added since the last clear (starting at 0.0).
class SumCombiner {
 public:
  template <class ScorerT>
  void update(ScorerT& scorer) {
    score_ += scorer.score();
  }
  void clear() { score_ = 0.0f; }
  float score() const { return score_; }

 private:
  float score_ = 0.0f;
};

// Ignores its inputs (never asks a scorer for its score) and reads 1.0; used
// when scores are not needed.
class DoNothingCombiner {
 public:
  template <class ScorerT>
  void update(ScorerT& /*scorer*/) {}
  void clear() {}
  float score() const { return 1.0f; }
};

}  // namespace morvane::query
