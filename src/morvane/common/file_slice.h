// FileSlice: a byte range [start, end) of a shared FileHandle.
//
// The unit through which every index file is opened: readers take a slice,
// split it into the sections of their format and read the bytes they need
// (as OwnedBytes views, never copies for in-memory handles). Cheap to copy
// (a shared_ptr and two offsets); immutable, so copies may be used from any
// thread.
//
// Sub-slices are given relative to the slice. Ranges outside the slice are
// programming errors of the caller and stop the process: a reader checks the
// lengths of its own format before slicing.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <utility>

#include "morvane/common/byte_range.h"
#include "morvane/common/file_handle.h"
#include "morvane/common/io_error.h"
#include "morvane/common/owned_bytes.h"
#include "morvane/common/result.h"

namespace morvane {

class FileSlice {
 public:
  // The whole of `handle`.
  explicit FileSlice(std::shared_ptr<const FileHandle> handle);
  // The absolute range `range` of `handle`.
  FileSlice(std::shared_ptr<const FileHandle> handle, ByteRange range)
      : handle_(std::move(handle)), range_(range) {}
  // The whole of `bytes`.
  explicit FileSlice(OwnedBytes bytes);

  // A slice of length 0 over an empty buffer.
  static FileSlice empty();

  // end - start, 0 if end < start.
  size_t len() const { return range_.len(); }
  bool is_empty() const { return len() == 0; }

  // The relative sub-range `range`. Requires (else stops with the message):
  // start <= len() ("assertion failed: start <= orig_range.end"),
  // end >= start ("assertion failed: end >= start"),
  // end <= len() ("assertion failed: end <= orig_range.end").
  FileSlice slice(ByteRange range) const;
  // [from, len()).
  FileSlice slice_from(size_t from) const;
  // [0, to).
  FileSlice slice_to(size_t to) const;
  // The last `from_end` bytes. Requires: from_end <= len().
  FileSlice slice_from_end(size_t from_end) const;
  // ([0, at), [at, len())). Requires: at <= len().
  std::pair<FileSlice, FileSlice> split(size_t at) const;
  // Splits so that the right part holds the last `right_len` bytes.
  // Requires: right_len <= len().
  std::pair<FileSlice, FileSlice> split_from_end(size_t right_len) const;

  // All bytes of the slice; failures are the handle's I/O errors.
  Result<OwnedBytes, IoError> read_bytes() const;
  // The bytes of the relative sub-range `range`. Requires: range.end <= len(),
  // else stops with "end of requested range exceeds the fileslice length
  // (end > len)"; and start <= end.
  Result<OwnedBytes, IoError> read_bytes_slice(ByteRange range) const;

  const std::shared_ptr<const FileHandle>& handle() const { return handle_; }
  // The absolute range within the handle.
  ByteRange range() const { return range_; }

  // "FileSlice(" handle ", " start..end ")".
  std::string debug_string() const;

 private:
  std::shared_ptr<const FileHandle> handle_;
  ByteRange range_;
};

}  // namespace morvane
