// Write: the byte sink every engine file is produced through.
//
// Implementations: VecWriter (appends to a byte vector), CountingWriter,
// BufferedWriter, and the directory's file writers. Single-threaded; the
// owner of a writer is the only caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "morvane/common/io_error.h"
#include "morvane/common/result.h"

namespace morvane {

using IoResult = Result<void, IoError>;

class Write {
 public:
  virtual ~Write() = default;

  // Writes a prefix of `bytes` and returns its length; 0 only for empty input
  // or a sink that accepts nothing more.
  virtual Result<size_t, IoError> write(std::span<const uint8_t> bytes) = 0;

  // Writes all of `bytes`, looping over write(); a write that accepts zero
  // bytes fails with kind WriteZero.
  virtual IoResult write_all(std::span<const uint8_t> bytes);

  virtual IoResult flush() = 0;

  IoResult write_all(std::string_view text) {
    return write_all(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()),
                                              text.size()));
  }
};

// Appends everything to a caller-owned byte vector. Never fails.
class VecWriter final : public Write {
 public:
  explicit VecWriter(std::vector<uint8_t>& out) : out_(out) {}
  Result<size_t, IoError> write(std::span<const uint8_t> bytes) override {
    out_.insert(out_.end(), bytes.begin(), bytes.end());
    return bytes.size();
  }
  IoResult write_all(std::span<const uint8_t> bytes) override {
    out_.insert(out_.end(), bytes.begin(), bytes.end());
    return Ok();
  }
  using Write::write_all;
  IoResult flush() override { return Ok(); }

 private:
  std::vector<uint8_t>& out_;
};

}  // namespace morvane
