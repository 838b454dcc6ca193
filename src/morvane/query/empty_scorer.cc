#include "morvane/query/empty_scorer.h"

namespace morvane::query {

BoxedScorer make_empty_scorer() { return std::make_unique<EmptyScorer>(); }

}  // namespace morvane::query
