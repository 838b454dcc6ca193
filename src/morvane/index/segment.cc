/*
 * Opens a segment's component files for reading or writing by resolving the component's relative
 * path against the index's directory.
 */
#include "morvane/index/segment.h"

namespace morvane {

Result<FileSlice, OpenReadError> Segment::open_read(SegmentComponent component) const {
  return index_.directory().open_read(relative_path(component));
}

Result<WritePtr, OpenWriteError> Segment::open_write(SegmentComponent component) const {
  return index_.directory().open_write(relative_path(component));
}

}  // namespace morvane
