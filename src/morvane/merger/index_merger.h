// IndexMerger: writes one new segment holding the live documents of several
// source segments of the same index.
//
// New doc ids are given by stacking: the live documents of source 0 in doc
// order, then those of source 1, and so on; deleted documents get no id.
// Owned by one merge task; single-threaded.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "morvane/common/doc_id.h"
#include "morvane/common/result.h"
#include "morvane/error/morvane_error.h"
#include "morvane/fieldnorm/fieldnorm_reader.h"
#include "morvane/index/segment.h"
#include "morvane/indexer/segment_serializer.h"
#include "morvane/postings/inverted_index_serializer.h"
#include "morvane/reader/segment_reader.h"
#include "morvane/schema/field.h"
#include "morvane/schema/schema.h"

namespace morvane::merger {

class SourceDocMapping;

// The number of documents a merged segment must stay below.
inline constexpr uint64_t MAX_MERGED_DOCS = uint64_t{1} << 31;

class IndexMerger {
 public:
  // Checks the footer checksum of every component file of every source
  // (a mismatch is DataCorruption naming the file; nothing is written), then
  // opens every source through a SegmentReader (its ".del" file per its
  // meta). Fails with InvalidArgument "The segment resulting from this merge
  // would have N docs,which exceeds the limit 2147483648." when the live
  // total reaches 2^31. Requires: every source belongs to an index with
  // `schema`.
  static Result<IndexMerger, MorvaneError> open(const Schema& schema, std::vector<Segment> sources);

  IndexMerger(IndexMerger&&) = default;
  IndexMerger& operator=(IndexMerger&&) = default;

  // The number of live documents over all sources.
  uint64_t live_doc_count() const { return live_doc_count_; }

  // Writes the merged segment (field norms, postings, store, fast fields)
  // through `serializer` and closes it. Returns the new max_doc (the live
  // document count). Failures: reading a source (damaged files), "Term freqs
  // are inconsistent across segments" (DataCorruption), writing.
  Result<uint32_t, MorvaneError> write(indexer::SegmentSerializer serializer) &&;

 private:
  IndexMerger(Schema schema, std::vector<Segment> sources,
              std::vector<std::shared_ptr<const SegmentReader>> readers, uint64_t live_doc_count)
      : schema_(std::move(schema)),
        sources_(std::move(sources)),
        readers_(std::move(readers)),
        live_doc_count_(live_doc_count) {}

  Result<void, MorvaneError> write_fieldnorms(indexer::SegmentSerializer& serializer);
  // The field's token count over the live documents, as the field serializer
  // needs it for the average field length.
  Result<uint64_t, MorvaneError> estimate_total_num_tokens(Field field) const;
  Result<void, MorvaneError> write_postings_for_field(
      Field field, const std::vector<SourceDocMapping>& mappings,
      const fieldnorm::FieldNormReaders& fieldnorm_readers,
      postings::InvertedIndexSerializer& postings_serializer);
  Result<void, MorvaneError> write_storable_fields(indexer::SegmentSerializer& serializer);
  Result<void, MorvaneError> write_fast_fields(indexer::SegmentSerializer& serializer);

  Schema schema_;
  // Held for the whole merge: a live meta keeps its segment's files from
  // being collected as garbage.
  std::vector<Segment> sources_;
  std::vector<std::shared_ptr<const SegmentReader>> readers_;
  uint64_t live_doc_count_ = 0;
};

}  // namespace morvane::merger
