// Weight: a query bound to the statistics of one searcher, valid for each of
// its segments. It makes one Scorer per segment and drives it for the
// collectors.
//
// Built once per search and shared read-only by the segment tasks (possibly
// on several threads): implementations must be immutable after construction.
// The for_each loops return the scorer's damage error (DocSet::error) once
// the cursor is exhausted, so a damaged segment fails the search.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "morvane/common/result.h"
#include "morvane/error/morvane_error.h"
#include "morvane/common/doc_id.h"
#include "morvane/common/function_ref.h"
#include "morvane/query/scorer.h"
#include "morvane/reader/segment_reader.h"
#include "morvane/scoring/explanation.h"

namespace morvane::query {

// The threshold a pruning loop starts from: the lowest finite float.
inline constexpr float INITIAL_PRUNING_THRESHOLD = -3.4028235e38f;

class Weight {
 public:
  virtual ~Weight() = default;

  // The scorer of this query in `reader`, scores multiplied by `boost`.
  virtual Result<BoxedScorer, MorvaneError> scorer(const SegmentReader& reader,
                                                   float boost) const = 0;

  // How `doc`'s score came about. Failure: InvalidArgument "Document #(<doc>)
  // does not match" when the query does not match it.
  virtual Result<scoring::Explanation, MorvaneError> explain(const SegmentReader& reader,
                                                             DocId doc) const = 0;

  // Matching alive documents of the segment.
  virtual Result<uint32_t, MorvaneError> count(const SegmentReader& reader) const;

  // callback(doc, score) for every match, in doc order.
  virtual Result<void, MorvaneError> for_each(const SegmentReader& reader,
                                              FunctionRef<void(DocId, float)> callback) const;

  // callback(docs) with blocks of up to 64 matching doc ids, in doc order.
  virtual Result<void, MorvaneError> for_each_no_score(
      const SegmentReader& reader, FunctionRef<void(std::span<const DocId>)> callback) const;

  // callback(doc, score) for every match whose score is strictly above the
  // threshold; the callback returns the new threshold. Documents that cannot
  // beat the threshold may be skipped unscored.
  virtual Result<void, MorvaneError> for_each_pruning(
      float threshold, const SegmentReader& reader,
      FunctionRef<float(DocId, float)> callback) const;
};

// The loops of the default methods, on any scorer (checks error() at the end).
Result<void, MorvaneError> for_each_scorer(Scorer& scorer, FunctionRef<void(DocId, float)> callback);
Result<void, MorvaneError> for_each_no_score_scorer(
    DocSet& docs, FunctionRef<void(std::span<const DocId>)> callback);
Result<void, MorvaneError> for_each_pruning_scorer(float threshold, Scorer& scorer,
                                                   FunctionRef<float(DocId, float)> callback);

// "Document #(<doc>) does not match"
MorvaneError does_not_match(DocId doc);

}  // namespace morvane::query
