/*
 * Implements the slice arithmetic: every sub-slice and read turns offsets relative to the slice
 * into absolute offsets by adding range_.start, after checks that stop the process on out-of-range
 * input. The derived helpers (slice_from, split and the rest) all funnel into slice, so they share
 * its checks and messages, and reads hand the absolute range to the shared handle.
 */
#include "morvane/common/file_slice.h"

#include <string>

#include "morvane/common/check.h"

namespace morvane {

FileSlice::FileSlice(std::shared_ptr<const FileHandle> handle) : handle_(std::move(handle)) {
  // Uses the member, since the parameter has already been moved from; the handle must not be null.
  range_ = ByteRange{0, handle_->len()};
}

// range_ is set in the initializer list while bytes is still intact; only then does the body move
// bytes into the new handle.
FileSlice::FileSlice(OwnedBytes bytes) : range_{0, bytes.len()} {
  handle_ = std::make_shared<const OwnedBytes>(std::move(bytes));
}

FileSlice FileSlice::empty() { return FileSlice(OwnedBytes::empty()); }

FileSlice FileSlice::slice(ByteRange relative) const {
  // The comparisons are made on the relative offsets so that a huge offset
  // cannot wrap around and slip past them.
  const size_t len = this->len();
  MORVANE_CHECK(relative.start <= len, "assertion failed: start <= orig_range.end");
  MORVANE_CHECK(relative.end >= relative.start, "assertion failed: end >= start");
  MORVANE_CHECK(relative.end <= len, "assertion failed: end <= orig_range.end");
  // Example: a slice over [2, 8) asked for [1, 5) gives [3, 7) of the handle.
  return FileSlice(handle_, ByteRange{range_.start + relative.start, range_.start + relative.end});
}

FileSlice FileSlice::slice_from(size_t from) const { return slice(ByteRange{from, len()}); }

FileSlice FileSlice::slice_to(size_t to) const { return slice(ByteRange{0, to}); }

FileSlice FileSlice::slice_from_end(size_t from_end) const {
  // Checked before the subtraction, which would otherwise wrap around in size_t.
  MORVANE_CHECK(from_end <= len(), "assertion failed: from_end <= self.len()");
  return slice_from(len() - from_end);
}

std::pair<FileSlice, FileSlice> FileSlice::split(size_t at) const {
  return {slice_to(at), slice_from(at)};
}

std::pair<FileSlice, FileSlice> FileSlice::split_from_end(size_t right_len) const {
  MORVANE_CHECK(right_len <= len(), "assertion failed: right_len <= self.len()");
  return split(len() - right_len);
}

Result<OwnedBytes, IoError> FileSlice::read_bytes() const { return handle_->read_bytes(range_); }

Result<OwnedBytes, IoError> FileSlice::read_bytes_slice(ByteRange range) const {
  if (range.end > len()) [[unlikely]] {
    detail::check_failed("end of requested range exceeds the fileslice length (" +
                             std::to_string(range.end) + " > " + std::to_string(len()) + ")",
                         __FILE__, __LINE__);
  }
  MORVANE_CHECK(range.start <= range.end, "assertion failed: end >= start");
  return handle_->read_bytes(ByteRange{range_.start + range.start, range_.start + range.end});
}

std::string FileSlice::debug_string() const {
  return "FileSlice(" + handle_->debug_string() + ", " + range_.debug_string() + ")";
}

}  // namespace morvane
