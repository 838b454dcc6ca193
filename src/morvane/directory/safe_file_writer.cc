/*
 * Writes a new file through one owned descriptor. write passes bytes straight to the kernel.
 * terminate_ref syncs the data, closes the descriptor and sets it to -1, after which write and a
 * second termination both fail with Other errors.
 */
#include "morvane/directory/safe_file_writer.h"

#include <unistd.h>

#include <cerrno>

#include "morvane/common/kill_point.h"
#include "morvane/directory/sync_error.h"

namespace morvane {

SafeFileWriter::~SafeFileWriter() {
  if (fd_ >= 0) ::close(fd_);
}

Result<size_t, IoError> SafeFileWriter::write(std::span<const uint8_t> bytes) {
  if (fd_ < 0) return Err(IoError(IoErrorKind::Other, "write to a terminated file writer"));
  while (true) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    // A short count is returned as is, without writing the rest.
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return Err(IoError::from_errno(errno));
  }
}

IoResult SafeFileWriter::terminate_ref(TerminationToken) {
  if (fd_ < 0) return Err(IoError(IoErrorKind::Other, "file writer terminated twice"));
  int rc;
  do {
    rc = ::fdatasync(fd_);
  } while (rc != 0 && errno == EINTR);
  const int sync_errno = rc != 0 ? errno : 0;
  // The descriptor is released whatever the outcome: the writer is spent.
  const int close_rc = ::close(fd_);
  const int close_errno = close_rc != 0 ? errno : 0;
  fd_ = -1;
  // A sync failure takes precedence over a close failure, which is then dropped.
  if (sync_errno != 0) return Err(failed_sync_error(sync_errno));
  if (close_errno != 0 && close_errno != EINTR) return Err(IoError::from_errno(close_errno));
  kill_point("after_file_sync");
  return Ok();
}

}  // namespace morvane
