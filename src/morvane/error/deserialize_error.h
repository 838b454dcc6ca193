// DeserializeError: a stored document that could not be decoded.
//
// Wraps the I/O error of the binary document decoder; carried by
// MorvaneError::DeserializeError. Plain value type.
#pragma once

#include <string>

#include "morvane/error/shared_io_error.h"

namespace morvane {

struct DeserializeError {
  SharedIoError io_error;

  // The decoder's message, "invalid bool value on deserialization, data corrupted".
  std::string to_string() const { return io_error.to_string(); }
};

}  // namespace morvane
