// SegmentSerializer: the component files of one segment being written, opened
// through Segment::open_write: the document store (".store", through a
// StoreWriter with the index's store settings), the fast fields (".fast"),
// the field norms (".fieldnorm") and the inverted index (".idx", ".pos" and
// ".term", through the InvertedIndexSerializer).
//
// Every file ends with the directory's footer once it is closed: the field
// norms through a FieldNormsSerializer over extract_fieldnorms_write() (the
// segment writer does this first, to reopen them for the postings), the fast fields by
// close_fast_fields, the rest by close(). Owned by one segment writer;
// single-threaded.
#pragma once

#include <memory>
#include <optional>

#include "morvane/common/result.h"
#include "morvane/directory/directory.h"
#include "morvane/error/morvane_error.h"
#include "morvane/fieldnorm/fieldnorms_serializer.h"
#include "morvane/index/segment.h"
#include "morvane/postings/inverted_index_serializer.h"
#include "morvane/store/store_writer.h"

namespace morvane::indexer {

class SegmentSerializer {
 public:
  // Creates the segment's files. Failures: the directory's (a file that
  // already exists, I/O) and starting the store compressor thread.
  static Result<SegmentSerializer, MorvaneError> for_segment(Segment segment);

  SegmentSerializer(SegmentSerializer&&) = default;
  SegmentSerializer& operator=(SegmentSerializer&&) = default;

  const Segment& segment() const { return segment_; }
  store::StoreWriter& store_writer() { return *store_writer_; }
  const store::StoreWriter& store_writer() const { return *store_writer_; }
  postings::InvertedIndexSerializer& postings_serializer() { return *postings_serializer_; }
  // The open ".fast" file. Requires: not closed yet.
  Write& fast_field_write() { return *fast_field_write_; }

  // Hands out the open ".fieldnorm" file, for a FieldNormsSerializer (once;
  // later calls give nullptr).
  WritePtr extract_fieldnorms_write() { return std::move(fieldnorms_write_); }

  // Terminates the ".fast" file.
  Result<void, MorvaneError> close_fast_fields();

  // Closes the inverted index files and the document store, and the fast
  // fields and field norms if still open. The serializer is spent.
  Result<void, MorvaneError> close() &&;

 private:
  SegmentSerializer(Segment segment, std::optional<store::StoreWriter> store_writer,
                    WritePtr fast_field_write,
                    WritePtr fieldnorms_write,
                    std::unique_ptr<postings::InvertedIndexSerializer> postings_serializer)
      : segment_(std::move(segment)),
        store_writer_(std::move(store_writer)),
        fast_field_write_(std::move(fast_field_write)),
        fieldnorms_write_(std::move(fieldnorms_write)),
        postings_serializer_(std::move(postings_serializer)) {}

  Segment segment_;
  std::optional<store::StoreWriter> store_writer_;
  WritePtr fast_field_write_;
  WritePtr fieldnorms_write_;
  std::unique_ptr<postings::InvertedIndexSerializer> postings_serializer_;
};

}  // namespace morvane::indexer
