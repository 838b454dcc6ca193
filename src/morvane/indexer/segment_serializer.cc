/*
 * Opens and later closes the component files of one segment. for_segment creates the document
 * store, fast-field and field-norm files, then lets the InvertedIndexSerializer open its own
 * files. close tears them down in a fixed order: fast fields, field norms, inverted index,
 * document store. Each step first moves its member out, so a component that is already closed or
 * handed out is skipped.
 */
#include "morvane/indexer/segment_serializer.h"

namespace morvane::indexer {

// Steps run in order: store, fast fields, field norms, then postings. The first failing step
// returns its error, and no serializer is built.
Result<SegmentSerializer, MorvaneError> SegmentSerializer::for_segment(Segment segment) {
  // The reference stays valid only while `segment` is alive; it is read here, before `segment` is
  // moved into the result.
  const IndexSettings& settings = segment.index().settings();
  MORVANE_ASSIGN_OR_RETURN(WritePtr store_write, segment.open_write(SegmentComponent::Store));
  MORVANE_ASSIGN_OR_RETURN(
      store::StoreWriter store_writer,
      store::StoreWriter::create(std::move(store_write), settings.docstore_compression,
                                 settings.docstore_blocksize,
                                 settings.docstore_compress_dedicated_thread));
  MORVANE_ASSIGN_OR_RETURN(WritePtr fast_field_write,
                           segment.open_write(SegmentComponent::FastFields));
  MORVANE_ASSIGN_OR_RETURN(WritePtr fieldnorms_write,
                           segment.open_write(SegmentComponent::FieldNorms));
  MORVANE_ASSIGN_OR_RETURN(std::unique_ptr<postings::InvertedIndexSerializer> postings,
                           postings::InvertedIndexSerializer::open(segment));
  return SegmentSerializer(std::move(segment), std::move(store_writer),
                           std::move(fast_field_write),
                           std::move(fieldnorms_write),
                           std::move(postings));
}

Result<void, MorvaneError> SegmentSerializer::close_fast_fields() {
  // A null pointer means the file was already terminated. A second call, such as the one close()
  // makes after finalize, returns Ok.
  if (!fast_field_write_) return Ok();
  // Moving out empties the member before terminate runs. Even if terminate fails, a later call
  // sees null and returns Ok.
  WritePtr write = std::move(fast_field_write_);
  MORVANE_TRY(std::move(*write).terminate());
  return Ok();
}

// The order is fast fields, field norms, postings, store. The first error returns at once and
// leaves the later components unclosed.
Result<void, MorvaneError> SegmentSerializer::close() && {
  MORVANE_TRY(close_fast_fields());
  if (fieldnorms_write_) {
    // Reached only when extract_fieldnorms_write was never called. The file is wrapped in a
    // FieldNormsSerializer and closed with no field written through it.
    MORVANE_TRY(fieldnorm::FieldNormsSerializer(std::move(fieldnorms_write_)).close());
  }
  if (postings_serializer_) {
    std::unique_ptr<postings::InvertedIndexSerializer> postings = std::move(postings_serializer_);
    MORVANE_TRY(std::move(*postings).close());
  }
  if (store_writer_) {
    // The StoreWriter is moved out and the optional reset before close runs. store_writer_ is
    // empty whether close succeeds or fails.
    store::StoreWriter store = std::move(*store_writer_);
    store_writer_.reset();
    MORVANE_TRY(store.close());
  }
  return Ok();
}

}  // namespace morvane::indexer
