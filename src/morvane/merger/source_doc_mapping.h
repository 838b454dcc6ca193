// SourceDocMapping: where the documents of one merge source go in the merged
// segment. Sources are stacked in order, each starting at the count of live
// documents before it; deleted documents get no new id.
#pragma once

#include <utility>
#include <vector>

#include "morvane/common/doc_id.h"
#include "morvane/reader/segment_reader.h"

namespace morvane::merger {

class SourceDocMapping {
 public:
  // `old_to_new` empty: no deletes.
  SourceDocMapping(DocId offset, std::vector<DocId> old_to_new)
      : offset_(offset), old_to_new_(std::move(old_to_new)) {}

  SourceDocMapping(const SegmentReader& reader, DocId offset) : offset_(offset) {
    if (!reader.has_deletes()) return;
    old_to_new_.resize(reader.max_doc(), END_DOC);
    DocId next = offset;
    for (DocId doc = 0; doc < reader.max_doc(); ++doc) {
      if (!reader.is_deleted(doc)) old_to_new_[doc] = next++;
    }
  }

  // The new id of `doc`, END_DOC when it is deleted. Requires: doc < max_doc.
  DocId new_doc_id(DocId doc) const {
    if (old_to_new_.empty()) return offset_ + doc;
    return doc < old_to_new_.size() ? old_to_new_[doc] : END_DOC;
  }

 private:
  DocId offset_;
  // Empty when the source has no deletes (new id = offset + old id).
  std::vector<DocId> old_to_new_;
};

}  // namespace morvane::merger
