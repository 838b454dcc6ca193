#include "morvane/directory/sync_error.h"

#include <string>
#include <string_view>

namespace morvane {
namespace {

constexpr std::string_view SYNC_SUFFIX = " while syncing to disk";

}  // namespace

IoError failed_sync_error(int errno_value) {
  // The OS code goes into the text: an IoError with a code of its own would
  // print the plain OS text and lose the suffix that marks it.
  const IoError os = IoError::from_errno(errno_value);
  return IoError(os.kind(), os.to_string() + std::string(SYNC_SUFFIX));
}

bool is_failed_sync(const IoError& error) {
  return error.os_code() == 0 && error.message().ends_with(SYNC_SUFFIX);
}

}  // namespace morvane
