// SegmentReader: the read side of one segment: its component files, its
// alive documents, its field norms and fast fields, and a cache of per-field
// inverted index readers.
//
// Built once (open), then read-only except for the field cache, which is
// guarded by a reader-writer mutex; shared between the threads of a search
// through shared_ptr<const SegmentReader>.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include "morvane/common/file_slice.h"
#include "morvane/common/result.h"
#include "morvane/directory/composite_file.h"
#include "morvane/error/morvane_error.h"
#include "morvane/fastfield/fast_field_readers.h"
#include "morvane/fieldnorm/fieldnorm_reader.h"
#include "morvane/index/segment.h"
#include "morvane/index/segment_id.h"
#include "morvane/common/doc_id.h"
#include "morvane/reader/alive_bit_set.h"
#include "morvane/reader/inverted_index_reader.h"
#include "morvane/schema/field.h"
#include "morvane/schema/schema.h"
#include "morvane/store/store_reader.h"

namespace morvane {

class SegmentReader {
 public:
  // Opens `segment`'s files in the order .term, .store, .idx, .pos (an
  // empty composite file when it cannot be opened), .fast, .fieldnorm, and
  // .del when the meta records deleted documents; `custom_alive` (if given)
  // is intersected with the segment's own alive set. Failures: the first
  // open or parse error, unchanged; a damaged .del is DataCorruption.
  // Requires: custom_alive, if given, is over max_doc documents.
  static Result<std::shared_ptr<const SegmentReader>, MorvaneError> open(const Segment& segment);
  static Result<std::shared_ptr<const SegmentReader>, MorvaneError> open_with_custom_alive_set(
      const Segment& segment, std::optional<AliveBitSet> custom_alive);

  uint32_t max_doc() const { return max_doc_; }
  uint32_t num_docs() const { return num_docs_; }
  uint32_t num_deleted_docs() const { return max_doc_ - num_docs_; }
  bool has_deletes() const { return num_deleted_docs() > 0; }
  const std::optional<AliveBitSet>& alive_bitset() const { return alive_bitset_; }
  bool is_deleted(DocId doc) const { return alive_bitset_ && alive_bitset_->is_deleted(doc); }
  // The alive doc ids in increasing order.
  std::vector<DocId> doc_ids_alive() const;

  const SegmentId& segment_id() const { return segment_id_; }
  std::optional<Opstamp> delete_opstamp() const { return delete_opstamp_; }
  const Schema& schema() const { return schema_; }

  const fastfield::FastFieldReaders& fast_fields() const { return *fast_fields_; }

  // The field norms of `field`. Failures: SchemaError "Field norm not found
  // for field \"name\". Was the field set to record norm during indexing?";
  // a damaged norms file.
  Result<fieldnorm::FieldNormReader, MorvaneError> get_fieldnorms_reader(Field field) const;

  // The field norms of `field`, or nothing when the segment has none for it.
  // Failures: a damaged norms file.
  Result<std::optional<fieldnorm::FieldNormReader>, MorvaneError> fieldnorm_reader_if_any(
      Field field) const {
    return fieldnorm_readers_->get_field(field);
  }

  // A store reader over the segment's documents with `cache_num_blocks`
  // cached blocks. Failures: a damaged store.
  Result<store::StoreReader, MorvaneError> get_store_reader(size_t cache_num_blocks) const;

  // The inverted index of `field`, built on first use and cached. A field
  // that is not indexed (a warning is logged) or that no document of the
  // segment has gives an empty reader, not cached. Failures: DataCorruption
  // when the term dictionary or positions section of a field with postings
  // is missing; a damaged dictionary or postings header.
  Result<std::shared_ptr<const InvertedIndexReader>, MorvaneError> inverted_index(
      Field field) const;

 private:
  SegmentReader() = default;

  uint32_t max_doc_ = 0;
  uint32_t num_docs_ = 0;
  SegmentId segment_id_;
  std::optional<Opstamp> delete_opstamp_;
  CompositeFile termdict_composite_ = CompositeFile::empty();
  CompositeFile postings_composite_ = CompositeFile::empty();
  CompositeFile positions_composite_ = CompositeFile::empty();
  std::optional<fieldnorm::FieldNormReaders> fieldnorm_readers_;
  // Always set once open() returns (optional only because the types have
  // no empty state).
  std::optional<fastfield::FastFieldReaders> fast_fields_;
  FileSlice store_file_ = FileSlice::empty();
  std::optional<AliveBitSet> alive_bitset_;
  Schema schema_;

  mutable std::shared_mutex cache_mu_;
  // Guarded by cache_mu_.
  mutable std::unordered_map<Field, std::shared_ptr<const InvertedIndexReader>> cache_;
};

}  // namespace morvane
