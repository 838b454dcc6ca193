/*
 * Per segment, the term dictionary is streamed over the byte bounds, the documents of each key go
 * into a bitset, and a ConstScorer iterates it. explain and for_each_pruning both rebuild that
 * scorer with boost 1.0.
 */
#include "morvane/query/inverted_index_range_weight.h"

#include <memory>

#include "morvane/common/bit_set.h"
#include "morvane/query/automaton_weight.h"
#include "morvane/query/bit_set_doc_set.h"
#include "morvane/query/const_scorer.h"

namespace morvane::query {

Result<BoxedScorer, MorvaneError> InvertedIndexRangeWeight::scorer(const SegmentReader& reader,
                                                                   float boost) const {
  // One bit per document id below max_doc, so every document of the segment fits.
  BitSet docs = BitSet::with_max_value(reader.max_doc());
  MORVANE_ASSIGN_OR_RETURN(std::shared_ptr<const InvertedIndexReader> inverted,
                           reader.inverted_index(field_));
  auto builder = inverted->terms().range();
  builder.lower(lower_).upper(upper_);
  auto stream = builder.into_stream();
  uint64_t visited = 0;
  // The limit is checked before advancing, so a limit of 2 reads at most two keys and a limit of 0
  // yields an empty bitset.
  while ((!limit_ || visited < *limit_) && stream.advance()) {
    ++visited;
    MORVANE_TRY(insert_term_docs(*inverted, stream.value(), docs));
  }
  // A stream failure becomes an error instead of a scorer over a partly filled bitset.
  if (stream.error()) return Err(MorvaneError(*stream.error()));
  return BoxedScorer(
      std::make_unique<ConstScorer>(std::make_unique<BitSetDocSet>(std::move(docs)), boost));
}

Result<scoring::Explanation, MorvaneError> InvertedIndexRangeWeight::explain(
    const SegmentReader& reader, DocId doc) const {
  MORVANE_ASSIGN_OR_RETURN(BoxedScorer scorer, this->scorer(reader, 1.0f));
  // The scorer cannot seek backward: if its first document is already past doc, doc is not in the
  // set and no seek is made.
  if (scorer->doc() <= doc && scorer->seek(doc) == doc) {
    return scoring::Explanation("RangeQuery", 1.0f);
  }
  return Err(does_not_match(doc));
}

Result<void, MorvaneError> InvertedIndexRangeWeight::for_each_pruning(
    float threshold, const SegmentReader& reader,
    FunctionRef<float(DocId, float)> callback) const {
  MORVANE_ASSIGN_OR_RETURN(BoxedScorer scorer, this->scorer(reader, 1.0f));
  return for_each_pruning_const_score(threshold, *scorer, callback);
}

}  // namespace morvane::query
