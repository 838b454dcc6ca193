/*
 * Default Query methods that each build a fresh Weight from this query: explain asks it about one
 * document with scoring on, and count adds up its per-segment counts with scoring off.
 */
#include "morvane/query/query.h"

namespace morvane::query {

Result<scoring::Explanation, MorvaneError> Query::explain(const Searcher& searcher,
                                                          DocAddress address) const {
  const SegmentReader& reader = searcher.segment_reader(address.segment_ord);
  MORVANE_ASSIGN_OR_RETURN(std::unique_ptr<Weight> weight,
                           this->weight(EnableScoring::enabled_from_searcher(searcher)));
  return weight->explain(reader, address.doc_id);
}

Result<size_t, MorvaneError> Query::count(const Searcher& searcher) const {
  MORVANE_ASSIGN_OR_RETURN(std::unique_ptr<Weight> weight,
                           this->weight(EnableScoring::disabled_from_searcher(searcher)));
  size_t total = 0;
  for (const auto& reader : searcher.segment_readers()) {
    // The first segment that fails ends the count with its error, and no partial total is
    // returned.
    MORVANE_ASSIGN_OR_RETURN(uint32_t n, weight->count(*reader));
    total += n;
  }
  return total;
}

}  // namespace morvane::query
