// ByteReader: a forward cursor over a borrowed byte slice, the input of every
// decoder (`BinarySerializable::deserialize`, VInt readers, format readers).
//
// It stands at the first byte of its slice when created and moves forward as
// bytes are consumed; it never reads outside the slice. When a read asks for
// more bytes than remain, the read fails with the UnexpectedEof error
// "failed to fill whole buffer" and the reader is left empty. It does not own
// the bytes: the slice (usually an OwnedBytes view) must outlive it. Copying a
// reader copies its position, which is how a decoder peeks ahead. Single
// owner; not shared between threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "morvane/common/check.h"
#include "morvane/common/io_error.h"
#include "morvane/common/little_endian.h"
#include "morvane/common/result.h"

namespace morvane {

class ByteReader {
 public:
  ByteReader() = default;
  explicit ByteReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  // The bytes not consumed yet.
  std::span<const uint8_t> remaining() const { return bytes_; }
  const uint8_t* data() const { return bytes_.data(); }
  size_t len() const { return bytes_.size(); }
  bool is_empty() const { return bytes_.empty(); }

  // Skips `n` bytes. Requires: n <= len().
  void advance(size_t n) {
    MORVANE_CHECK(n <= bytes_.size(), "assertion failed: n <= self.len()");
    bytes_ = bytes_.subspan(n);
  }

  // Consumes and returns exactly `n` bytes; fewer left: UnexpectedEof, reader
  // emptied.
  Result<std::span<const uint8_t>, IoError> read_exact(size_t n) {
    if (n > bytes_.size()) [[unlikely]]
      return fail_eof();
    std::span<const uint8_t> taken = bytes_.first(n);
    bytes_ = bytes_.subspan(n);
    return taken;
  }

  // Consumes and returns min(n, len()) bytes. Never fails.
  std::span<const uint8_t> take_up_to(size_t n) {
    if (n > bytes_.size()) n = bytes_.size();
    std::span<const uint8_t> taken = bytes_.first(n);
    bytes_ = bytes_.subspan(n);
    return taken;
  }

  Result<uint8_t, IoError> read_u8() {
    if (bytes_.empty()) [[unlikely]]
      return fail_eof();
    uint8_t value = bytes_[0];
    bytes_ = bytes_.subspan(1);
    return value;
  }

  Result<uint32_t, IoError> read_u32_le() {
    if (bytes_.size() < 4) [[unlikely]]
      return fail_eof();
    uint32_t value = load_u32_le(bytes_.data());
    bytes_ = bytes_.subspan(4);
    return value;
  }

  Result<uint64_t, IoError> read_u64_le() {
    if (bytes_.size() < 8) [[unlikely]]
      return fail_eof();
    uint64_t value = load_u64_le(bytes_.data());
    bytes_ = bytes_.subspan(8);
    return value;
  }

 private:
  Err<IoError> fail_eof() {
    bytes_ = bytes_.subspan(bytes_.size());
    return Err(IoError::unexpected_eof());
  }

  std::span<const uint8_t> bytes_;
};

}  // namespace morvane
