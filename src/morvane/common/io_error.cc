/*
 * Maps error kinds to their names and errno values to kinds, and renders an error in two forms. A
 * nonzero os_code_ marks an error made by from_errno, and both renderings branch on it, so an
 * errno of 0 renders like a custom error.
 */
#include "morvane/common/io_error.h"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace morvane {

std::string_view io_error_kind_name(IoErrorKind kind) {
  switch (kind) {
    case IoErrorKind::NotFound: return "NotFound";
    case IoErrorKind::PermissionDenied: return "PermissionDenied";
    case IoErrorKind::AlreadyExists: return "AlreadyExists";
    case IoErrorKind::WouldBlock: return "WouldBlock";
    case IoErrorKind::InvalidInput: return "InvalidInput";
    case IoErrorKind::InvalidData: return "InvalidData";
    case IoErrorKind::UnexpectedEof: return "UnexpectedEof";
    case IoErrorKind::WriteZero: return "WriteZero";
    case IoErrorKind::Interrupted: return "Interrupted";
    case IoErrorKind::Unsupported: return "Unsupported";
    case IoErrorKind::OutOfMemory: return "OutOfMemory";
    case IoErrorKind::Other: return "Other";
  }
  // Reached only for a value outside the enumerators, such as one cast from an integer.
  return "Other";
}

namespace {

IoErrorKind kind_of_errno(int e) {
  switch (e) {
    case ENOENT: return IoErrorKind::NotFound;
    // EACCES and EPERM both map to PermissionDenied; any errno not listed becomes Other.
    case EACCES:
    case EPERM: return IoErrorKind::PermissionDenied;
    case EEXIST: return IoErrorKind::AlreadyExists;
    case EAGAIN: return IoErrorKind::WouldBlock;
    case EINVAL: return IoErrorKind::InvalidInput;
    case EINTR: return IoErrorKind::Interrupted;
    case ENOMEM: return IoErrorKind::OutOfMemory;
    case ENOTSUP: return IoErrorKind::Unsupported;
    default: return IoErrorKind::Other;
  }
}

}  // namespace

IoError IoError::from_errno(int errno_value) {
  IoError error(kind_of_errno(errno_value), std::strerror(errno_value));
  error.os_code_ = errno_value;
  return error;
}

std::string IoError::to_string() const {
  if (os_code_ != 0) return fmt::format("{} (os error {})", message_, os_code_);
  return message_;
}

std::string IoError::debug_string() const {
  if (os_code_ != 0) {
    // Doubled braces print literal braces, e.g. Os { code: 2, kind: NotFound, message: "No such
    // file or directory" }.
    return fmt::format("Os {{ code: {}, kind: {}, message: \"{}\" }}", os_code_,
                       io_error_kind_name(kind_), message_);
  }
  // For example: Custom { kind: Other, error: "disk on fire" }.
  return fmt::format("Custom {{ kind: {}, error: \"{}\" }}", io_error_kind_name(kind_), message_);
}

}  // namespace morvane
