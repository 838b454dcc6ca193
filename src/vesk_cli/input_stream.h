// A byte stream over an import source: a plain file, standard input ("-"), a
// gzip file (".gz", through zlib) or a zstd file (".zst", streaming
// decompression). Owned and read by one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "morvane/common/result.h"

namespace vesk::cli {

class InputStream {
 public:
  virtual ~InputStream() = default;

  // Opens `path` and picks the decoder by its extension. Fails with a message
  // naming the path.
  static morvane::Result<std::unique_ptr<InputStream>, std::string> open(const std::string& path);

  // Reads up to `size` decoded bytes; 0 at the end. Fails with a message.
  virtual morvane::Result<std::size_t, std::string> read(char* out, std::size_t size) = 0;

  // Bytes consumed from the underlying file so far (compressed bytes for a
  // compressed file), against total_bytes() for an ETA.
  virtual uint64_t consumed_bytes() const = 0;
  // The file's size, when it is a regular file.
  std::optional<uint64_t> total_bytes() const { return total_bytes_; }

 protected:
  std::optional<uint64_t> total_bytes_;
};

}  // namespace vesk::cli
