/*
 * Implements CountingWriter. inner_ points at the writer used for all I/O, owned_ holds it when
 * ownership was passed in, and terminating_ is set only when the writer is a TerminatingWrite.
 * Writes go to inner_, and written_bytes_ grows only after the inner call succeeds, so a failed
 * write_all adds nothing to the count.
 */
#include "morvane/common/counting_writer.h"

#include "morvane/common/check.h"

namespace morvane {

CountingWriter::CountingWriter(std::unique_ptr<Write> inner)
    : inner_(inner.get()), owned_(std::move(inner)) {
  MORVANE_CHECK(inner_ != nullptr, "assertion failed: inner writer is present");
}

CountingWriter::CountingWriter(std::unique_ptr<TerminatingWrite> inner)
    : inner_(inner.get()), terminating_(inner.get()), owned_(std::move(inner)) {
  MORVANE_CHECK(inner_ != nullptr, "assertion failed: inner writer is present");
}

Result<size_t, IoError> CountingWriter::write(std::span<const uint8_t> bytes) {
  MORVANE_ASSIGN_OR_RETURN(size_t written, inner_->write(bytes));
  written_bytes_ += written;
  return written;
}

IoResult CountingWriter::write_all(std::span<const uint8_t> bytes) {
  MORVANE_TRY(inner_->write_all(bytes));
  written_bytes_ += bytes.size();
  return Ok();
}

IoResult CountingWriter::flush() { return inner_->flush(); }

IoResult CountingWriter::terminate_ref(TerminationToken token) {
  if (terminating_ != nullptr) return terminating_->terminate_ref(token);
  // Over a plain Write there is nothing to terminate, so termination is just a flush.
  return inner_->flush();
}

std::unique_ptr<Write> CountingWriter::finish() && { return std::move(owned_); }

}  // namespace morvane
