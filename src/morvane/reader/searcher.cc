/*
 * Builds a Searcher and answers lookups and corpus statistics from it. create checks that the
 * segment readers describe exactly the generation's segments, opens one store reader per segment
 * reader in the same order, and freezes everything into one shared SearcherInner. Accessors and
 * doc() index segment_readers and store_readers by the same segment ordinal, so the two vectors
 * must stay parallel. The statistics sum per-segment values; doc_freq and total_num_tokens open
 * each segment's inverted index for the field and return the first error they meet.
 */
#include "morvane/reader/searcher.h"

#include "morvane/common/check.h"

namespace morvane {

Result<Searcher, MorvaneError> Searcher::create(
    Index index, std::vector<std::shared_ptr<const SegmentReader>> segment_readers,
    std::shared_ptr<const SearcherGeneration> generation, size_t store_cache_blocks) {
  // Rebuilds the generation's view from the readers as segment id -> delete opstamp; emplace keeps
  // the first entry when an id repeats.
  SearcherGeneration::Segments segments;
  for (const auto& reader : segment_readers) {
    segments.emplace(reader->segment_id(), reader->delete_opstamp());
  }
  // Map equality compares keys and values, so a reader whose delete opstamp differs from the
  // generation's fails the check even when its segment id matches.
  MORVANE_CHECK(segments == generation->segments(),
                "Set of segments referenced by this Searcher and its SearcherGeneration must "
                "match");
  std::vector<store::StoreReader> store_readers;
  store_readers.reserve(segment_readers.size());
  // Opened in segment_readers order, so store_readers[i] serves segment_readers[i], which doc()
  // relies on; the first failing store aborts create and the readers opened so far are dropped.
  for (const auto& reader : segment_readers) {
    MORVANE_ASSIGN_OR_RETURN(store::StoreReader store, reader->get_store_reader(store_cache_blocks));
    store_readers.push_back(std::move(store));
  }
  // The schema is taken before `index` is moved into SearcherInner.
  Schema schema = index.schema();
  return Searcher(std::make_shared<const SearcherInner>(
      SearcherInner{std::move(schema), std::move(index), std::move(segment_readers),
                    std::move(store_readers), std::move(generation)}));
}

const SegmentReader& Searcher::segment_reader(SegmentOrdinal segment_ord) const {
  // An out-of-range ordinal fails the check instead of returning an error.
  MORVANE_CHECK(segment_ord < inner_->segment_readers.size(),
                "assertion failed: segment_ord < segment_readers.len()");
  return *inner_->segment_readers[segment_ord];
}

// Sums each segment's alive count, so deleted documents are left out: segments of max_doc 10 with
// 3 deleted and max_doc 5 give 12, while total_num_docs gives 15.
uint64_t Searcher::num_docs() const {
  uint64_t total = 0;
  for (const auto& reader : inner_->segment_readers) total += reader->num_docs();
  return total;
}

Result<CompactDoc, MorvaneError> Searcher::doc(DocAddress address) const {
  // Only the ordinal is checked here; a doc id past the segment's end is reported by the store
  // reader's get.
  MORVANE_CHECK(address.segment_ord < inner_->store_readers.size(),
                "assertion failed: segment_ord < store_readers.len()");
  return inner_->store_readers[address.segment_ord].get(address.doc_id);
}

// Each segment's count includes deleted documents still in its postings; the per-segment uint32
// counts are summed in 64 bits.
Result<uint64_t, MorvaneError> Searcher::doc_freq(const Term& term) const {
  uint64_t total = 0;
  for (const auto& reader : inner_->segment_readers) {
    MORVANE_ASSIGN_OR_RETURN(std::shared_ptr<const InvertedIndexReader> inverted,
                             reader->inverted_index(term.field()));
    MORVANE_ASSIGN_OR_RETURN(uint32_t doc_freq, inverted->doc_freq(term));
    total += doc_freq;
  }
  return total;
}

Result<uint64_t, MorvaneError> Searcher::total_num_docs() const {
  uint64_t total = 0;
  // Sums max_doc, deleted documents included; this loop has no failing step.
  for (const auto& reader : inner_->segment_readers) total += reader->max_doc();
  return total;
}

Result<uint64_t, MorvaneError> Searcher::total_num_tokens(Field field) const {
  uint64_t total = 0;
  // A field missing from the schema makes inverted_index fail, and that error is returned for the
  // whole sum.
  for (const auto& reader : inner_->segment_readers) {
    MORVANE_ASSIGN_OR_RETURN(std::shared_ptr<const InvertedIndexReader> inverted,
                             reader->inverted_index(field));
    total += inverted->total_num_tokens();
  }
  return total;
}

}  // namespace morvane
