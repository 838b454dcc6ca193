/*
 * Drops from the underlying cursor every document the excluding cursor matches. The constructor,
 * advance and seek each move the underlying cursor, then pass its document to skip_excluded, which
 * advances past excluded documents.
 */
#include "morvane/query/exclude.h"

#include <utility>

#include "morvane/common/check.h"

namespace morvane::query {

Exclude::Exclude(BoxedScorer underlying, std::unique_ptr<DocSet> excluding)
    : underlying_(std::move(underlying)), excluding_(std::move(excluding)) {
  MORVANE_CHECK(underlying_ != nullptr && excluding_ != nullptr,
                "assertion failed: underlying and excluding cursors are not null");
  // Done at construction, so a fresh Exclude already stands on a kept document.
  skip_excluded(underlying_->doc());
}

DocId Exclude::skip_excluded(DocId doc) {
  while (doc != END_DOC && is_excluded(doc)) doc = underlying_->advance();
  return doc;
}

DocId Exclude::advance() { return skip_excluded(underlying_->advance()); }

DocId Exclude::seek(DocId target) { return skip_excluded(underlying_->seek(target)); }

}  // namespace morvane::query
