/*
 * Rejects a null DocSet at construction, before any forwarding method dereferences it.
 */
#include "morvane/query/const_scorer.h"

#include <utility>

#include "morvane/common/check.h"

namespace morvane::query {

ConstScorer::ConstScorer(std::unique_ptr<DocSet> doc_set, float score)
    : doc_set_(std::move(doc_set)), score_(score) {
  MORVANE_CHECK(doc_set_ != nullptr, "assertion failed: doc_set is not null");
}

}  // namespace morvane::query
