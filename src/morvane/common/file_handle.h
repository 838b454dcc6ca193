// FileHandle: the abstract source of a file's bytes.
//
// Implementations: OwnedBytes (bytes already in memory, usually a memory map)
// and the directory's handles. Handles are immutable and shared between
// threads through shared_ptr<const FileHandle>; every method is thread-safe.
#pragma once

#include <cstddef>
#include <string>

#include "morvane/common/byte_range.h"
#include "morvane/common/io_error.h"
#include "morvane/common/result.h"

namespace morvane {

class OwnedBytes;

class FileHandle {
 public:
  virtual ~FileHandle() = default;

  // The bytes of `range` (absolute offsets into the file), as a view that
  // shares ownership of the storage. Requires: range within [0, len()].
  // Failures: the I/O error of the underlying read.
  virtual Result<OwnedBytes, IoError> read_bytes(ByteRange range) const = 0;

  virtual size_t len() const = 0;
  bool is_empty() const { return len() == 0; }

  // Diagnostic rendering, used inside "FileSlice(...)".
  virtual std::string debug_string() const;
};

}  // namespace morvane
