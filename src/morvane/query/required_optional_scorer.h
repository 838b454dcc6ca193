// RequiredOptionalScorer: the documents of a required cursor, scored with
// the optional cursor's score added where it matches too.
//
// Moves only the required cursor; the optional one is sought lazily when a
// score is asked for, and the sum is cached until the next move. Stands
// where the required cursor stands. Single owner.
#pragma once

#include <optional>

#include "morvane/query/scorer.h"

namespace morvane::query {

class RequiredOptionalScorer final : public Scorer {
 public:
  // Requires: both are not null.
  RequiredOptionalScorer(BoxedScorer required, BoxedScorer optional);

  DocId advance() override {
    score_cache_.reset();
    return required_->advance();
  }
  DocId seek(DocId target) override {
    score_cache_.reset();
    return required_->seek(target);
  }
  DocId doc() const override { return required_->doc(); }
  uint32_t size_hint() const override { return required_->size_hint(); }
  float score() override;
  std::optional<MorvaneError> error() const override {
    if (auto e = required_->error()) return e;
    return optional_->error();
  }

 private:
  BoxedScorer required_;
  BoxedScorer optional_;
  std::optional<float> score_cache_;
};

}  // namespace morvane::query
