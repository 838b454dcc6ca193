/*
 * Implements BufferedWriter. Writes that fit in the remaining capacity are appended to buffer_,
 * and flush_buffer hands the whole buffer to the inner writer with write_all. A write that would
 * overflow first flushes the buffer, so byte order is kept; an input at least capacity_ long then
 * goes straight to the inner writer. terminate_ref sets terminated_ before it flushes, so the
 * destructor skips its own flush even when termination failed.
 */
#include "morvane/common/buffered_writer.h"

#include "morvane/common/check.h"

namespace morvane {

BufferedWriter::BufferedWriter(std::unique_ptr<TerminatingWrite> inner, size_t capacity)
    : inner_(std::move(inner)), capacity_(capacity) {
  MORVANE_CHECK(inner_ != nullptr, "assertion failed: inner writer is present");
  MORVANE_CHECK(capacity_ > 0, "assertion failed: capacity > 0");
  // Appends never push the size past capacity_, so this one reservation means the buffer never
  // reallocates.
  buffer_.reserve(capacity_);
}

BufferedWriter::~BufferedWriter() {
  if (!terminated_ && !buffer_.empty()) (void)flush_buffer();
}

IoResult BufferedWriter::flush_buffer() {
  if (buffer_.empty()) return Ok();
  // On failure the bytes stay buffered, so a later flush can retry them.
  MORVANE_TRY(inner_->write_all(buffer_));
  buffer_.clear();
  return Ok();
}

Result<size_t, IoError> BufferedWriter::write(std::span<const uint8_t> bytes) {
  // With capacity 8, 5 bytes already buffered and 4 more arriving: 9 > 8, so the 5 are written out
  // first and the 4 are then buffered.
  if (buffer_.size() + bytes.size() > capacity_) MORVANE_TRY(flush_buffer());
  // The buffer is empty here whenever bytes >= capacity_, so going straight through keeps the
  // order. The returned count is the inner writer's and may be partial.
  if (bytes.size() >= capacity_) return inner_->write(bytes);
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  return bytes.size();
}

IoResult BufferedWriter::write_all(std::span<const uint8_t> bytes) {
  if (buffer_.size() + bytes.size() > capacity_) MORVANE_TRY(flush_buffer());
  if (bytes.size() >= capacity_) return inner_->write_all(bytes);
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  return Ok();
}

IoResult BufferedWriter::flush() {
  MORVANE_TRY(flush_buffer());
  return inner_->flush();
}

IoResult BufferedWriter::terminate_ref(TerminationToken token) {
  terminated_ = true;
  MORVANE_TRY(flush_buffer());
  MORVANE_TRY(inner_->flush());
  return inner_->terminate_ref(token);
}

}  // namespace morvane
