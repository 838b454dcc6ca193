// Searcher: a frozen view of every searchable segment of an index at one
// commit: one SegmentReader and one StoreReader per segment, the schema, the
// index and the tracked SearcherGeneration. It answers the corpus statistics
// BM25 needs and runs queries with collectors.
//
// A Searcher is a cheap handle over a shared, immutable SearcherInner; any
// number of threads may use the same searcher at once. It is never modified:
// later commits are seen only through a new searcher from IndexReader.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "morvane/common/result.h"
#include "morvane/error/morvane_error.h"
#include "morvane/index/index.h"
#include "morvane/reader/doc_address.h"
#include "morvane/reader/executor.h"
#include "morvane/reader/searcher_generation.h"
#include "morvane/reader/segment_reader.h"
#include "morvane/schema/document/compact_doc.h"
#include "morvane/schema/schema.h"
#include "morvane/schema/term.h"
#include "morvane/scoring/bm25_statistics_provider.h"
#include "morvane/store/store_reader.h"

namespace morvane {

namespace query {
class Query;
class EnableScoring;
}  // namespace query

struct SearcherInner {
  Schema schema;
  Index index;
  std::vector<std::shared_ptr<const SegmentReader>> segment_readers;
  std::vector<store::StoreReader> store_readers;  // one per segment reader, same order
  std::shared_ptr<const SearcherGeneration> generation;
};

class Searcher final : public scoring::Bm25StatisticsProvider {
 public:
  // Opens one store reader per segment reader (with `store_cache_blocks`
  // cached blocks). The generation must name exactly the readers' segments
  // and delete opstamps (a programming error otherwise). Failures: a damaged
  // store.
  static Result<Searcher, MorvaneError> create(
      Index index, std::vector<std::shared_ptr<const SegmentReader>> segment_readers,
      std::shared_ptr<const SearcherGeneration> generation, size_t store_cache_blocks);

  explicit Searcher(std::shared_ptr<const SearcherInner> inner) : inner_(std::move(inner)) {}

  const Schema& schema() const { return inner_->schema; }
  const Index& index() const { return inner_->index; }
  const SearcherGeneration& generation() const { return *inner_->generation; }
  const std::shared_ptr<const SearcherInner>& inner() const { return inner_; }

  const std::vector<std::shared_ptr<const SegmentReader>>& segment_readers() const {
    return inner_->segment_readers;
  }
  // Requires: segment_ord < segment_readers().size().
  const SegmentReader& segment_reader(SegmentOrdinal segment_ord) const;

  // Alive documents over all segments.
  uint64_t num_docs() const;

  // The stored fields of `address`. Requires: a valid segment ordinal.
  // Failures: doc id out of the segment, a damaged store.
  Result<CompactDoc, MorvaneError> doc(DocAddress address) const;

  // Statistics: documents whose postings hold `term` (deleted ones
  // included); documents ever stored (max_doc summed); tokens of a field.
  // Failures: opening the field's inverted index.
  Result<uint64_t, MorvaneError> doc_freq(const Term& term) const override;
  Result<uint64_t, MorvaneError> total_num_docs() const override;
  Result<uint64_t, MorvaneError> total_num_tokens(Field field) const override;

  // Runs `collector` over every segment with the index's executor, scores
  // enabled when the collector requires them. Defined in
  // morvane/collector/search.h (include it to call these). Failures: the
  // query's and the collector's, the first segment error.
  template <class C>
  Result<typename C::Fruit, MorvaneError> search(const query::Query& query,
                                                 const C& collector) const;
  template <class C>
  Result<typename C::Fruit, MorvaneError> search_with_executor(const query::Query& query,
                                                               const C& collector,
                                                               const Executor& executor,
                                                               const query::EnableScoring& mode) const;

 private:
  std::shared_ptr<const SearcherInner> inner_;
};

}  // namespace morvane
