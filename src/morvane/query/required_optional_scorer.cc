/*
 * Scores a required cursor's document, adding the optional cursor's score when it stands on that
 * same document.
 */
#include "morvane/query/required_optional_scorer.h"

#include <utility>

#include "morvane/common/check.h"

namespace morvane::query {

RequiredOptionalScorer::RequiredOptionalScorer(BoxedScorer required, BoxedScorer optional)
    : required_(std::move(required)), optional_(std::move(optional)) {
  MORVANE_CHECK(required_ != nullptr && optional_ != nullptr,
                "assertion failed: required and optional scorers are not null");
}

float RequiredOptionalScorer::score() {
  if (score_cache_) return *score_cache_;
  const DocId doc = required_->doc();
  float total = required_->score();
  // An optional cursor already past `doc` cannot match, so it is not sought; otherwise it counts
  // only if the seek lands exactly on `doc`.
  if (optional_->doc() <= doc && optional_->seek(doc) == doc) total += optional_->score();
  score_cache_ = total;
  return total;
}

}  // namespace morvane::query
