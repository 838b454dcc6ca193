#include "morvane/common/file_handle.h"

#include "morvane/common/owned_bytes.h"

namespace morvane {

Result<OwnedBytes, IoError> FileHandle::read_bytes_async(ByteRange range) const {
  return read_bytes(range);
}

std::string FileHandle::debug_string() const {
  return "FileHandle(len=" + std::to_string(len()) + ")";
}

}  // namespace morvane
