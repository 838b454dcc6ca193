// PhraseWeight: a phrase query bound to one searcher's statistics: makes a
// PhraseScorer per segment (nothing when a term is absent from the segment)
// and explains a document's phrase score.
//
// Immutable; shared by the segment tasks of one search.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "morvane/query/phrase_scorer.h"
#include "morvane/query/weight.h"
#include "morvane/schema/term.h"
#include "morvane/scoring/bm25_weight.h"

namespace morvane::query {

class PhraseWeight final : public Weight {
 public:
  // `phrase_terms`: (offset, term) in phrase order, all of one field;
  // `similarity` present when scoring is enabled. Requires: two terms or more.
  PhraseWeight(std::vector<std::pair<uint32_t, Term>> phrase_terms,
               std::optional<scoring::Bm25Weight> similarity, uint32_t slop);

  // The concrete scorer, or nullptr when a term has no postings in the
  // segment (the phrase cannot match there; no position is read).
  // Failures: opening the field's inverted index or a term's postings.
  Result<std::unique_ptr<PhraseScorer>, MorvaneError> phrase_scorer(const SegmentReader& reader,
                                                                    float boost) const;

  Result<BoxedScorer, MorvaneError> scorer(const SegmentReader& reader, float boost) const override;
  // "Phrase Scorer" with the document's score; when scoring, the BM25
  // explanation of (field-norm id, phrase count) as its child.
  Result<scoring::Explanation, MorvaneError> explain(const SegmentReader& reader,
                                                     DocId doc) const override;
  Result<uint32_t, MorvaneError> count(const SegmentReader& reader) const override;
  Result<void, MorvaneError> for_each(const SegmentReader& reader,
                                      FunctionRef<void(DocId, float)> callback) const override;
  Result<void, MorvaneError> for_each_no_score(
      const SegmentReader& reader,
      FunctionRef<void(std::span<const DocId>)> callback) const override;
  Result<void, MorvaneError> for_each_pruning(
      float threshold, const SegmentReader& reader,
      FunctionRef<float(DocId, float)> callback) const override;

  const std::optional<scoring::Bm25Weight>& similarity() const { return similarity_; }
  uint32_t slop() const { return slop_; }

 private:
  // For top-k collection: the rarest term's scorer under the phrase's BM25
  // weight, whose block maxima bound the phrase's scores (see
  // PhraseScorer::for_each_pruning); nullptr when no single term bounds the
  // phrase count (a positive slop with three terms or more), when the field
  // has no norms or when scoring is off.
  Result<std::unique_ptr<TermScorer>, MorvaneError> block_bound_scorer(
      const SegmentReader& reader) const;
  // One top-k pass over a scorer just made: with the block bound when one
  // applies, then the damage checks.
  Result<void, MorvaneError> pruning_pass(PhraseScorer& scorer, const SegmentReader& reader,
                                          float threshold,
                                          FunctionRef<float(DocId, float)> callback) const;

  std::vector<std::pair<uint32_t, Term>> phrase_terms_;
  std::optional<scoring::Bm25Weight> similarity_;
  uint32_t slop_;
};

}  // namespace morvane::query
