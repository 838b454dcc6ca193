// The plain loops a weight runs over one segment's scorer: every document
// with its score, blocks of 64 documents without scores, and top-k
// collection that only reports documents scoring above a threshold.
//
// Callbacks are template parameters so the loops make no indirect call per
// document beyond the scorer's own.
#pragma once

#include <array>
#include <span>

#include "morvane/query/scorer.h"

namespace morvane::query {

// From the scorer's current document until END_DOC: callback(doc, score).
template <class ScorerT, class Callback>
void for_each_scored_doc(ScorerT& scorer, Callback&& callback) {
  for (DocId doc = scorer.doc(); doc != END_DOC; doc = scorer.advance()) {
    callback(doc, scorer.score());
  }
}

// Hands the documents over in blocks filled by fill_buffer (64 ids at most,
// as a std::span<const DocId>); stops after a block that is not full.
template <class ScorerT, class Callback>
void for_each_doc_block(ScorerT& scorer, Callback&& callback) {
  std::array<DocId, COLLECT_BLOCK_BUFFER_LEN> buffer;
  for (;;) {
    const size_t n = scorer.fill_buffer(std::span<DocId, COLLECT_BLOCK_BUFFER_LEN>(buffer));
    callback(std::span<const DocId>(buffer.data(), n));
    if (n < COLLECT_BLOCK_BUFFER_LEN) return;
  }
}

// For each document until END_DOC whose score is strictly above the
// threshold: threshold = callback(doc, score).
template <class ScorerT, class Callback>
void for_each_pruning_doc(ScorerT& scorer, float threshold, Callback&& callback) {
  for (DocId doc = scorer.doc(); doc != END_DOC; doc = scorer.advance()) {
    const float score = scorer.score();
    if (score > threshold) threshold = callback(doc, score);
  }
}

}  // namespace morvane::query
