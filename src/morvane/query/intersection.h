// Intersection: the documents every one of several cursors matches.
//
// The two cheapest cursors (smallest size hints) are `left` and `right`; the
// rest are `others`. Left drives: right is sought to left's candidate and
// left to right's answer until they agree, and only then are the others
// sought. When left and right are both term scorers they are held with their
// concrete type `TermScorerT` (the calls need no virtual dispatch when that
// type is final). A new intersection stands on the first common document.
// Single owner.
#pragma once

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "morvane/query/empty_scorer.h"
#include "morvane/query/scorer.h"

namespace morvane::query {

template <class LeftT, class RightT>
class Intersection final : public Scorer {
 public:
  // Requires: the cursors already stand on one common document (see
  // intersect_scorers), left has the smallest size hint.
  Intersection(std::unique_ptr<LeftT> left, std::unique_ptr<RightT> right,
               std::vector<BoxedScorer> others)
      : left_(std::move(left)), right_(std::move(right)), others_(std::move(others)) {}

  DocId advance() override {
    DocId candidate = left_->advance();
    for (;;) {
      for (;;) {
        const DocId r = right_->seek(candidate);
        candidate = left_->seek(r);
        if (candidate == r) break;
      }
      bool agreed = true;
      for (auto& other : others_) {
        const DocId d = other->seek(candidate);
        if (d > candidate) {
          candidate = left_->seek(d);
          agreed = false;
          break;
        }
      }
      if (agreed) return candidate;
    }
  }

  DocId seek(DocId target) override {
    DocId candidate = left_->seek(target);
    candidate = std::max(candidate, right_->doc());
    for (const auto& other : others_) candidate = std::max(candidate, other->doc());
    return align(candidate);
  }

  DocId doc() const override { return left_->doc(); }
  uint32_t size_hint() const override { return left_->size_hint(); }

  // left + right + the others, in that order.
  float score() override {
    float total = left_->score() + right_->score();
    for (auto& other : others_) total += other->score();
    return total;
  }

 private:
  // Seeks every cursor to the candidate; when one lands beyond, that
  // document becomes the candidate and the pass starts again. Returns the
  // first common document >= candidate. Requires: no cursor beyond candidate.
  DocId align(DocId candidate) {
    for (;;) {
      DocId d = left_->seek(candidate);
      if (d > candidate) {
        candidate = d;
        continue;
      }
      d = right_->seek(candidate);
      if (d > candidate) {
        candidate = d;
        continue;
      }
      bool agreed = true;
      for (auto& other : others_) {
        d = other->seek(candidate);
        if (d > candidate) {
          candidate = d;
          agreed = false;
          break;
        }
      }
      if (agreed) return candidate;
    }
  }

 public:
  std::optional<MorvaneError> error() const override {
    if (auto e = left_->error()) return e;
    if (auto e = right_->error()) return e;
    return first_error(others_);
  }

 private:
  std::unique_ptr<LeftT> left_;
  std::unique_ptr<RightT> right_;
  std::vector<BoxedScorer> others_;
};

// Brings `scorers` to their first common document (same procedure as
// Intersection::align) and returns it.
DocId align_scorers(std::vector<BoxedScorer>& scorers);

// The intersection of `scorers`: nothing for an empty list or when the
// cursors have no common document, the scorer itself for a list of one.
// The scorers are ordered by size hint (stable), smallest first.
template <class TermScorerT>
BoxedScorer intersect_scorers(std::vector<BoxedScorer> scorers) {
  if (scorers.empty()) return make_empty_scorer();
  if (scorers.size() == 1) return std::move(scorers.front());
  std::stable_sort(scorers.begin(), scorers.end(), [](const BoxedScorer& a, const BoxedScorer& b) {
    return a->size_hint() < b->size_hint();
  });
  if (align_scorers(scorers) == END_DOC) return make_empty_scorer(first_error(scorers));
  BoxedScorer left = std::move(scorers[0]);
  BoxedScorer right = std::move(scorers[1]);
  std::vector<BoxedScorer> others;
  others.reserve(scorers.size() - 2);
  for (size_t i = 2; i < scorers.size(); ++i) others.push_back(std::move(scorers[i]));
  if (dynamic_cast<TermScorerT*>(left.get()) != nullptr &&
      dynamic_cast<TermScorerT*>(right.get()) != nullptr) {
    std::unique_ptr<TermScorerT> typed_left(static_cast<TermScorerT*>(left.release()));
    std::unique_ptr<TermScorerT> typed_right(static_cast<TermScorerT*>(right.release()));
    return std::make_unique<Intersection<TermScorerT, TermScorerT>>(
        std::move(typed_left), std::move(typed_right), std::move(others));
  }
  return std::make_unique<Intersection<Scorer, Scorer>>(std::move(left), std::move(right),
                                                        std::move(others));
}

}  // namespace morvane::query
