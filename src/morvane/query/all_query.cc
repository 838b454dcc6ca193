/*
 * Builds the per-segment weight of AllQuery. Its scorer walks every doc id below max_doc at the
 * given boost, its explanation accepts any id in range, and its count comes from the reader
 * without iterating.
 */
#include "morvane/query/all_query.h"

namespace morvane::query {

namespace {

class AllWeight final : public Weight {
 public:
  Result<BoxedScorer, MorvaneError> scorer(const SegmentReader& reader, float boost) const override {
    return BoxedScorer(std::make_unique<AllScorer>(reader.max_doc(), boost));
  }

  Result<scoring::Explanation, MorvaneError> explain(const SegmentReader& reader,
                                                     DocId doc) const override {
    // Any id below max_doc is explained as a match, deleted ones included; larger ids get the
    // does-not-match error.
    if (doc >= reader.max_doc()) return Err(does_not_match(doc));
    return scoring::Explanation("AllQuery", 1.0f);
  }

  // Alive documents, without walking them.
  Result<uint32_t, MorvaneError> count(const SegmentReader& reader) const override {
    return reader.num_docs();
  }
};

}  // namespace

// Writes the current document, then advances, so the scorer ends on the first id not yet written.
// With a 4-slot buffer and max_doc 6, a fresh scorer writes 0 to 3 and stands on 4.
size_t AllScorer::fill_buffer(std::span<DocId, COLLECT_BLOCK_BUFFER_LEN> buffer) {
  size_t n = 0;
  while (doc_ != END_DOC && n < buffer.size()) {
    buffer[n++] = doc_;
    advance();
  }
  return n;
}

// The scoring mode is not read; each call returns a fresh AllWeight.
Result<std::unique_ptr<Weight>, MorvaneError> AllQuery::weight(const EnableScoring&) const {
  return std::unique_ptr<Weight>(std::make_unique<AllWeight>());
}

}  // namespace morvane::query
