/*
 * Builds a boxed EmptyScorer carrying the damage error that emptied it, so error() still reports
 * it.
 */
#include "morvane/query/empty_scorer.h"

namespace morvane::query {

BoxedScorer make_empty_scorer(std::optional<MorvaneError> error) {
  auto scorer = std::make_unique<EmptyScorer>();
  scorer->error_ = std::move(error);
  return scorer;
}

}  // namespace morvane::query
