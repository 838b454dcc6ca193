// Disjunction: the documents matched by at least k of n cursors (k >= 2;
// k = 1 works too but a union is faster).
//
// The cursors sit in a min-heap by current document; ties are broken by the
// cursor's position in the given list, so the scores of one document are
// always combined in list order. A new disjunction stands on its first
// document (END_DOC when k > n or nothing qualifies). Single owner.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "morvane/common/check.h"
#include "morvane/query/scorer.h"

namespace morvane::query {

template <class ScorerT, class CombinerT>
class Disjunction final : public Scorer {
 public:
  Disjunction(std::vector<std::unique_ptr<ScorerT>> scorers, size_t minimum_match)
      : owned_(std::move(scorers)), minimum_match_(minimum_match) {
    MORVANE_CHECK(minimum_match_ >= 1, "assertion failed: minimum_match >= 1");
    heap_.reserve(owned_.size());
    for (size_t i = 0; i < owned_.size(); ++i) {
      size_hint_ = std::max(size_hint_, owned_[i]->size_hint());
      heap_.push_back(Entry{owned_[i]->doc(), static_cast<uint32_t>(i), owned_[i].get()});
    }
    std::make_heap(heap_.begin(), heap_.end(), Later{});
    if (minimum_match_ <= owned_.size()) advance();
  }

  DocId advance() override {
    size_t matched = 0;
    while (!heap_.empty()) {
      std::pop_heap(heap_.begin(), heap_.end(), Later{});
      Entry& top = heap_.back();
      if (top.doc == END_DOC) {
        heap_.pop_back();
        continue;
      }
      if (top.doc != doc_) {
        if (matched >= minimum_match_) {
          std::push_heap(heap_.begin(), heap_.end(), Later{});
          score_ = combiner_.score();
          return doc_;
        }
        matched = 0;
        doc_ = top.doc;
        combiner_.clear();
      }
      ++matched;
      combiner_.update(*top.scorer);
      top.doc = top.scorer->advance();
      std::push_heap(heap_.begin(), heap_.end(), Later{});
    }
    if (matched < minimum_match_) doc_ = END_DOC;
    score_ = combiner_.score();
    return doc_;
  }

  // Lets every cursor below the target skip ahead on its own before looking
  // for the next qualifying document: the same document and score as
  // advancing until the target, without visiting the documents in between.
  DocId seek(DocId target) override {
    if (doc_ >= target) return doc_;
    for (Entry& e : heap_) {
      if (e.doc < target) e.doc = e.scorer->seek(target);
    }
    std::make_heap(heap_.begin(), heap_.end(), Later{});
    return advance();
  }

  DocId doc() const override { return doc_; }
  // The largest size hint of the cursors.
  uint32_t size_hint() const override { return size_hint_; }
  float score() override { return score_; }
  std::optional<MorvaneError> error() const override { return first_error(owned_); }

 private:
  struct Entry {
    DocId doc;
    uint32_t ord;
    ScorerT* scorer;
  };
  // Heap order: the smallest (doc, ord) on top.
  struct Later {
    bool operator()(const Entry& a, const Entry& b) const {
      return a.doc != b.doc ? a.doc > b.doc : a.ord > b.ord;
    }
  };

  std::vector<std::unique_ptr<ScorerT>> owned_;
  std::vector<Entry> heap_;
  CombinerT combiner_;
  size_t minimum_match_;
  uint32_t size_hint_ = 0;
  DocId doc_ = END_DOC;
  float score_ = 0.0f;
};

}  // namespace morvane::query
