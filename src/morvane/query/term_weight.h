// TermWeight: a term query bound to one searcher's statistics: makes a
// TermScorer per segment, counts from the term info alone when the segment
// has no deletions, and collects top-k with block-max pruning.
//
// Immutable; shared by the segment tasks of one search.
#pragma once

#include <memory>

#include "morvane/query/term_scorer.h"
#include "morvane/query/weight.h"
#include "morvane/schema/index_record_option.h"
#include "morvane/schema/term.h"
#include "morvane/scoring/bm25_weight.h"

namespace morvane::query {

class TermWeight final : public Weight {
 public:
  TermWeight(Term term, IndexRecordOption index_record_option,
             scoring::Bm25Weight similarity_weight, bool scoring_enabled)
      : term_(std::move(term)),
        index_record_option_(index_record_option),
        similarity_weight_(std::move(similarity_weight)),
        scoring_enabled_(scoring_enabled) {}

  Result<BoxedScorer, MorvaneError> scorer(const SegmentReader& reader, float boost) const override;
  // The concrete scorer (Boolean combination uses it directly).
  Result<std::unique_ptr<TermScorer>, MorvaneError> term_scorer(const SegmentReader& reader,
                                                                float boost) const;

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

  const Term& term() const { return term_; }
  const scoring::Bm25Weight& similarity_weight() const { return similarity_weight_; }

 private:
  Term term_;
  IndexRecordOption index_record_option_;
  scoring::Bm25Weight similarity_weight_;
  bool scoring_enabled_;
};

// Block-max pruning over one term scorer: whole blocks whose bound is below
// the threshold are passed over through the skip data; the others are
// decoded and each document scoring strictly above the threshold goes to
// the callback, which returns the new threshold. Returns the scorer's
// damage error, if any. `stats`, when given, counts the blocks passed over.
struct PruningStats {
  size_t blocks_skipped = 0;
};
Result<void, MorvaneError> block_max_pruning(float threshold, TermScorer& scorer,
                                             FunctionRef<float(DocId, float)> callback,
                                             PruningStats* stats = nullptr);

}  // namespace morvane::query
