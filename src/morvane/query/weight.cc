/*
 * Supplies the default Weight drivers and the loops behind them. Each default method builds the
 * segment's scorer with boost 1 and passes it to a free loop that walks the cursor from its
 * current document to END_DOC. When the loop ends it reports any error the DocSet recorded.
 * Subclasses that already hold a scorer can call the free loops directly.
 */
#include "morvane/query/weight.h"

#include <array>
#include <string>

namespace morvane::query {

namespace {

// Run only after a cursor stops, so that a cursor that stopped on damage fails instead of passing
// for a complete result.
Result<void, MorvaneError> check(const DocSet& docs) {
  if (std::optional<MorvaneError> error = docs.error()) return Err(std::move(*error));
  return Ok();
}

}  // namespace

MorvaneError does_not_match(DocId doc) {
  return MorvaneError(
      MorvaneError::InvalidArgument{"Document #(" + std::to_string(doc) + ") does not match"});
}

Result<void, MorvaneError> for_each_scorer(Scorer& scorer,
                                           FunctionRef<void(DocId, float)> callback) {
  for (DocId doc = scorer.doc(); doc != END_DOC; doc = scorer.advance()) {
    callback(doc, scorer.score());
  }
  return check(scorer);
}

Result<void, MorvaneError> for_each_no_score_scorer(
    DocSet& docs, FunctionRef<void(std::span<const DocId>)> callback) {
  std::array<DocId, COLLECT_BLOCK_BUFFER_LEN> buffer;
  for (;;) {
    // A short fill means the cursor is exhausted. A full buffer loops again, and a following fill
    // of 0 breaks without an empty callback: with 2 × buffer-size matches there are two callbacks
    // and a third fill that returns 0.
    const size_t n = docs.fill_buffer(buffer);
    if (n > 0) callback(std::span<const DocId>(buffer.data(), n));
    if (n < buffer.size()) break;
  }
  return check(docs);
}

Result<void, MorvaneError> for_each_pruning_scorer(float threshold, Scorer& scorer,
                                                   FunctionRef<float(DocId, float)> callback) {
  for (DocId doc = scorer.doc(); doc != END_DOC; doc = scorer.advance()) {
    const float score = scorer.score();
    // Only scores strictly above the threshold are reported, and each report replaces the
    // threshold that later documents are compared against.
    if (score > threshold) threshold = callback(doc, score);
  }
  return check(scorer);
}

Result<uint32_t, MorvaneError> Weight::count(const SegmentReader& reader) const {
  MORVANE_ASSIGN_OR_RETURN(BoxedScorer scorer, this->scorer(reader, 1.0f));
  // With deletions, matches are counted against the alive bits; without them, every match counts.
  const uint32_t n = reader.alive_bitset() ? scorer->count(reader.alive_bitset()->bitset())
                                           : scorer->count_including_deleted();
  MORVANE_TRY(check(*scorer));
  return n;
}

Result<void, MorvaneError> Weight::for_each(const SegmentReader& reader,
                                            FunctionRef<void(DocId, float)> callback) const {
  MORVANE_ASSIGN_OR_RETURN(BoxedScorer scorer, this->scorer(reader, 1.0f));
  return for_each_scorer(*scorer, callback);
}

Result<void, MorvaneError> Weight::for_each_no_score(
    const SegmentReader& reader, FunctionRef<void(std::span<const DocId>)> callback) const {
  MORVANE_ASSIGN_OR_RETURN(BoxedScorer scorer, this->scorer(reader, 1.0f));
  return for_each_no_score_scorer(*scorer, callback);
}

Result<void, MorvaneError> Weight::for_each_pruning(
    float threshold, const SegmentReader& reader,
    FunctionRef<float(DocId, float)> callback) const {
  MORVANE_ASSIGN_OR_RETURN(BoxedScorer scorer, this->scorer(reader, 1.0f));
  return for_each_pruning_scorer(threshold, *scorer, callback);
}

}  // namespace morvane::query
