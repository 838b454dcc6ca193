// IoError: the error of every byte-level read, write and file operation.
//
// A kind (which callers may branch on) plus a human-readable message. Errors
// that come from the operating system also keep their errno, rendered as
// "<message> (os error N)".
#pragma once

#include <string>
#include <string_view>

namespace morvane {

enum class IoErrorKind {
  NotFound,
  PermissionDenied,
  AlreadyExists,
  WouldBlock,
  InvalidInput,
  InvalidData,
  UnexpectedEof,
  WriteZero,
  Interrupted,
  Unsupported,
  OutOfMemory,
  Other,
};

std::string_view io_error_kind_name(IoErrorKind kind);

class IoError {
 public:
  IoError(IoErrorKind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  // The error of a failed system call; `errno_value` selects the kind and the
  // standard text ("No such file or directory").
  static IoError from_errno(int errno_value);

  // Decoding failures with the fixed texts every reader uses.
  static IoError invalid_data(std::string message) {
    return IoError(IoErrorKind::InvalidData, std::move(message));
  }
  static IoError unexpected_eof() {
    return IoError(IoErrorKind::UnexpectedEof, "failed to fill whole buffer");
  }

  IoErrorKind kind() const { return kind_; }
  int os_code() const { return os_code_; }
  const std::string& message() const { return message_; }

  // "No such file or directory (os error 2)" or the plain message.
  std::string to_string() const;
  // Kind and message together, for "Error: ..." and "Connection error: ..." lines.
  std::string debug_string() const;

  friend bool operator==(const IoError&, const IoError&) = default;

 private:
  IoErrorKind kind_;
  std::string message_;
  int os_code_ = 0;
};

}  // namespace morvane
