/*
 * Builds the IoError values the sorted string table reports, each with a fixed kind and text. It
 * turns zstd result codes into errors through the library's error names and formats key bytes for
 * contract messages.
 */
#include "morvane/sstable/sstable_error.h"

#include <cstring>

#include <zstd.h>

#include "morvane/common/utf8.h"

namespace morvane::sstable {

IoError sstable_corruption() { return IoError::invalid_data("SSTable corruption"); }

IoError unsupported_version(uint32_t version) {
  return IoError::invalid_data("Unsupported sstable version, expected one of [2, 3], found " +
                               std::to_string(version));
}

IoError failed_to_read_block_len() {
  return IoError(IoErrorKind::UnexpectedEof, "failed to read block_len");
}

IoError failed_to_read_block_content() {
  return IoError(IoErrorKind::UnexpectedEof, "failed to read block content");
}

IoError zstd_error(size_t zstd_code) { return zstd_error_from_name(ZSTD_getErrorName(zstd_code)); }

IoError zstd_error_from_name(const char* name) {
  // A null name, or one that is not valid UTF-8, gets a fixed text instead of the name.
  if (name == nullptr || !is_valid_utf8(std::string_view(name, std::strlen(name)))) {
    return IoError(IoErrorKind::Other, "bad error message from zstd");
  }
  return IoError(IoErrorKind::Other, name);
}

// Joins the decimal byte values with ", ". For example, {0, 255} gives "[0, 255]" and an empty
// span gives "[]".
std::string bytes_to_debug_list(std::span<const uint8_t> bytes) {
  std::string out = "[";
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) out += ", ";
    out += std::to_string(bytes[i]);
  }
  out += "]";
  return out;
}

}  // namespace morvane::sstable
