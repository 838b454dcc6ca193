/*
 * Builds one new segment by feeding each add operation to a SegmentWriter in order and finalizing
 * it, and separately overwrites the index metadata so that a given list of segment metas and an
 * opstamp become the committed state.
 */
#include "morvane/indexer/publish.h"

#include "morvane/index/index_meta.h"
#include "morvane/index/segment.h"
#include "morvane/indexer/segment_writer.h"

namespace morvane::indexer {

Result<SegmentMeta, MorvaneError> write_segment(const Index& index,
                                                std::span<const AddOperation> operations,
                                                uint64_t memory_budget) {
  Segment segment = index.new_segment();
  MORVANE_ASSIGN_OR_RETURN(SegmentWriter writer, SegmentWriter::for_segment(memory_budget, segment));
  for (const AddOperation& operation : operations) MORVANE_TRY(writer.add_document(operation));
  // max_doc is read before finalize consumes the writer, then stamped onto the segment to produce
  // its meta.
  const uint32_t max_doc = writer.max_doc();
  MORVANE_TRY(std::move(writer).finalize());
  return segment.with_max_doc(max_doc).meta();
}

Result<void, MorvaneError> publish_segments(const Index& index, std::vector<SegmentMeta> segments,
                                            Opstamp opstamp) {
  MORVANE_ASSIGN_OR_RETURN(IndexMeta meta, index.load_metas());
  // Only the segment list and opstamp change; every other field of the loaded meta is saved back
  // as it was.
  meta.segments = std::move(segments);
  meta.opstamp = opstamp;
  return save_metas(meta, index.directory());
}

}  // namespace morvane::indexer
