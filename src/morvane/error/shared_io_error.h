// SharedIoError: an IoError behind a shared, immutable reference.
//
// Error values of the directory layer and MorvaneError are copied freely
// (callers log one copy and return another); the I/O error inside them is
// shared instead of duplicated. Immutable, so copies may cross threads.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "morvane/common/io_error.h"

namespace morvane {

class SharedIoError {
 public:
  SharedIoError(IoError error)  // NOLINT: an IoError is shared wherever one is expected.
      : error_(std::make_shared<const IoError>(std::move(error))) {}

  const IoError& get() const { return *error_; }
  const IoError* operator->() const { return error_.get(); }
  IoErrorKind kind() const { return error_->kind(); }

  // The display form, "No such file or directory (os error 2)".
  std::string to_string() const { return error_->to_string(); }
  // The debug form, "Os { code: 2, kind: NotFound, message: \"...\" }".
  std::string debug_string() const { return error_->debug_string(); }

 private:
  std::shared_ptr<const IoError> error_;
};

}  // namespace morvane
