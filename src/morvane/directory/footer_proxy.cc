/*
 * Wraps a TerminatingWrite so that every byte the inner writer accepts also goes into a CRC-32. On
 * termination the proxy writes the Footer for that CRC through the inner writer and then
 * terminates it. After termination the proxy holds neither hasher nor writer, and every further
 * call fails its check.
 */
#include "morvane/directory/footer_proxy.h"

#include "morvane/common/check.h"
#include "morvane/directory/footer.h"

namespace morvane {

FooterProxy::FooterProxy(std::unique_ptr<TerminatingWrite> writer)
    : hasher_(Crc32Hasher()), writer_(std::move(writer)) {
  MORVANE_CHECK(writer_ != nullptr, "assertion failed: writer is present");
}

Result<size_t, IoError> FooterProxy::write(std::span<const uint8_t> bytes) {
  MORVANE_CHECK(writer_ != nullptr && hasher_.has_value(),
                "assertion failed: write to a terminated FooterProxy");
  MORVANE_ASSIGN_OR_RETURN(size_t written, writer_->write(bytes));
  // Only the prefix the inner writer accepted is hashed, so after a short write the CRC matches
  // what was actually written and the caller resends the rest.
  hasher_->update(bytes.first(written));
  return written;
}

IoResult FooterProxy::write_all(std::span<const uint8_t> bytes) {
  MORVANE_CHECK(writer_ != nullptr && hasher_.has_value(),
                "assertion failed: write to a terminated FooterProxy");
  // Hash what the inner writer accepted, even when it fails part-way.
  while (!bytes.empty()) {
    MORVANE_ASSIGN_OR_RETURN(size_t written, writer_->write(bytes));
    // A zero-byte write would make this loop spin forever, so it is reported as WriteZero.
    if (written == 0) return Err(IoError(IoErrorKind::WriteZero, "failed to write whole buffer"));
    hasher_->update(bytes.first(written));
    bytes = bytes.subspan(written);
  }
  return Ok();
}

IoResult FooterProxy::flush() {
  MORVANE_CHECK(writer_ != nullptr, "assertion failed: flush of a terminated FooterProxy");
  return writer_->flush();
}

IoResult FooterProxy::terminate_ref(TerminationToken token) {
  MORVANE_CHECK(hasher_.has_value() && writer_ != nullptr,
                "assertion failed: FooterProxy terminated twice");
  const Crc32Hasher hasher = *hasher_;
  // The hasher and the writer are taken out before the footer is written. A second termination
  // then fails the check even if appending the footer failed.
  hasher_.reset();
  std::unique_ptr<TerminatingWrite> writer = std::move(writer_);
  // The footer goes straight to the inner writer, so its bytes are not part of the CRC.
  MORVANE_TRY(Footer::for_crc(hasher.finalize()).append_footer(*writer));
  return writer->terminate_ref(token);
}

}  // namespace morvane
