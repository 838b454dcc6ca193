// Exclude: the documents of one cursor that another cursor does not match.
//
// The excluding cursor is only sought forward, to each candidate in turn.
// A new Exclude stands on the first document that is not excluded (END_DOC
// when there is none). Score and size hint are the underlying cursor's.
// Single owner.
#pragma once

#include <memory>

#include "morvane/query/scorer.h"

namespace morvane::query {

class Exclude final : public Scorer {
 public:
  // Requires: both are not null.
  Exclude(BoxedScorer underlying, std::unique_ptr<DocSet> excluding);

  DocId advance() override;
  DocId seek(DocId target) override;
  DocId doc() const override { return underlying_->doc(); }
  uint32_t size_hint() const override { return underlying_->size_hint(); }
  float score() override { return underlying_->score(); }
  std::optional<MorvaneError> error() const override {
    if (auto e = underlying_->error()) return e;
    return excluding_->error();
  }

 private:
  bool is_excluded(DocId doc) {
    const DocId excluded = excluding_->doc();
    if (excluded > doc) return false;
    return excluded == doc || excluding_->seek(doc) == doc;
  }
  // From the current document on, the first one that is not excluded.
  DocId skip_excluded(DocId doc);

  BoxedScorer underlying_;
  std::unique_ptr<DocSet> excluding_;
};

}  // namespace morvane::query
