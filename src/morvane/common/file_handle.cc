/*
 * Renders any handle for diagnostics by its length alone, as "FileHandle(len=4)".
 */
#include "morvane/common/file_handle.h"

#include "morvane/common/owned_bytes.h"

namespace morvane {

std::string FileHandle::debug_string() const {
  return "FileHandle(len=" + std::to_string(len()) + ")";
}

}  // namespace morvane
