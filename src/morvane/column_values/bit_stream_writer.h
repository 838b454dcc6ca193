// BitStreamWriter: a BitPacker that gathers its bytes in a local buffer and
// hands them to a Write in large chunks, so writing costs no call per value.
// Single owner.
#pragma once

#include <cstdint>
#include <vector>

#include "morvane/bitpacker/bit_packer.h"
#include "morvane/common/write.h"

namespace morvane::column_values {

class BitStreamWriter {
 public:
  explicit BitStreamWriter(Write& output) : output_(output) { buffer_.reserve(CHUNK + 16); }

  // Requires: value < 2^num_bits, num_bits an allowed width.
  IoResult write(uint64_t value, uint8_t num_bits) {
    packer_.write(value, num_bits, buffer_);
    if (buffer_.size() >= CHUNK) return drain();
    return Ok();
  }

  // Closes the bit stream (flushing partial bytes) and writes everything.
  IoResult close() {
    packer_.close(buffer_);
    return drain();
  }

 private:
  static constexpr size_t CHUNK = 1 << 14;

  IoResult drain() {
    MORVANE_TRY(output_.write_all(std::span<const uint8_t>(buffer_)));
    buffer_.clear();
    return Ok();
  }

  Write& output_;
  bitpacker::BitPacker packer_;
  std::vector<uint8_t> buffer_;
};

}  // namespace morvane::column_values
