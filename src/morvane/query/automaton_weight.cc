/*
 * Helpers shared by the automaton weights: copying a term's postings into a document bitset, a
 * pruning loop for scorers whose score is one constant, and the exclusive upper key of a byte
 * prefix. insert_term_docs is called once per accepted term, so a document held by several terms
 * is set only once.
 */
#include "morvane/query/automaton_weight.h"

#include <string>

namespace morvane::query {

Result<void, MorvaneError> insert_term_docs(const InvertedIndexReader& inverted,
                                            const termdict::TermInfo& info, BitSet& docs) {
  MORVANE_ASSIGN_OR_RETURN(postings::BlockSegmentPostings block,
                           inverted.read_block_postings_from_terminfo(info, IndexRecordOption::Basic));
  const uint32_t max_doc = docs.max_value();
  while (block.block_len() > 0) {
    const size_t len = block.block_len();
    for (size_t i = 0; i < len; ++i) {
      const DocId doc = block.doc(i);
      // The bitset cannot hold this id, so it is reported as corruption instead of being inserted.
      if (doc >= max_doc) {
        return Err(MorvaneError(DataCorruption::comment_only(
            "Postings name document " + std::to_string(doc) + " of a segment with " +
            std::to_string(max_doc) + " documents")));
      }
      docs.insert(doc);
    }
    block.advance();
  }
  // A read error recorded by the postings is returned even after the block loop has ended.
  if (std::optional<IoError> error = block.error()) return Err(MorvaneError(std::move(*error)));
  return Ok();
}

Result<void, MorvaneError> for_each_pruning_const_score(float threshold, Scorer& scorer,
                                                        FunctionRef<float(DocId, float)> callback) {
  for (DocId doc = scorer.doc(); doc != END_DOC; doc = scorer.advance()) {
    const float score = scorer.score();
    // Written as a negation so that a NaN score also stops the loop. Because the score is
    // constant, the first score not above the threshold means no later one can be.
    if (!(score > threshold)) break;
    // The callback returns the raised threshold.
    threshold = callback(doc, score);
  }
  if (std::optional<MorvaneError> error = scorer.error()) return Err(std::move(*error));
  return Ok();
}

std::optional<std::vector<uint8_t>> prefix_end(std::span<const uint8_t> prefix) {
  std::vector<uint8_t> end(prefix.begin(), prefix.end());
  while (!end.empty() && end.back() == 0xFF) end.pop_back();
  if (end.empty()) return std::nullopt;
  ++end.back();
  return end;
}

}  // namespace morvane::query
