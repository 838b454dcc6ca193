// Segment: one segment of an index, naming and opening its component files.
// A cheap value (an Index handle and a SegmentMeta); thread-safe.
#pragma once

#include "morvane/common/file_slice.h"
#include "morvane/common/result.h"
#include "morvane/directory/directory.h"
#include "morvane/error/directory_error.h"
#include "morvane/index/index.h"
#include "morvane/index/segment_component.h"
#include "morvane/index/segment_meta.h"

namespace morvane {

class Segment {
 public:
  Segment(Index index, SegmentMeta meta) : index_(std::move(index)), meta_(std::move(meta)) {}

  const Index& index() const { return index_; }
  const Schema& schema() const { return index_.schema(); }
  const SegmentMeta& meta() const { return meta_; }
  const SegmentId& id() const { return meta_.id(); }

  std::string relative_path(SegmentComponent component) const { return meta_.relative_path(component); }

  // The component's payload; the footer is checked and stripped.
  Result<FileSlice, OpenReadError> open_read(SegmentComponent component) const;
  // Creates the component's file (registered as managed, footed on
  // termination). Failures: FileAlreadyExists, IoError.
  Result<WritePtr, OpenWriteError> open_write(SegmentComponent component) const;

  // The same segment with deletes applied up to `opstamp`.
  Segment with_delete_meta(uint32_t num_deleted_docs, Opstamp opstamp) const {
    return Segment(index_, meta_.with_delete_meta(num_deleted_docs, opstamp));
  }
  Segment with_max_doc(uint32_t max_doc) const { return Segment(index_, meta_.with_max_doc(max_doc)); }

 private:
  Index index_;
  SegmentMeta meta_;
};

}  // namespace morvane
