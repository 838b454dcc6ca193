/*
 * Implements BitPacker's accumulator: push ORs each value into mini_buffer_ at bit offset held_,
 * and once 64 bits are complete it hands them over in full_word_, which both write forms emit as 8
 * little-endian bytes. flush emits only the bytes that cover the bits still held.
 */
#include "morvane/bitpacker/bit_packer.h"

#include <span>

#include "morvane/common/check.h"
#include "morvane/common/little_endian.h"

namespace morvane::bitpacker {

bool BitPacker::push(uint64_t value, uint8_t num_bits) {
  MORVANE_DCHECK(num_bits <= 56 || num_bits == 64,
                 "assertion failed: num_bits <= 7 * 8 || num_bits == 64");
  // E.g. held_ 60 plus a 10-bit value gives 70: its low 4 bits complete full_word_, its high 6
  // bits stay in mini_buffer_, and held_ becomes 6.
  const uint32_t total = held_ + num_bits;
  if (total > 64) {
    // held_ is in 1..63 here (0 + at most 64 cannot exceed 64), so both shifts
    // are in range.
    full_word_ = mini_buffer_ | (value << held_);
    mini_buffer_ = value >> (64 - held_);
    held_ = total - 64;
    return true;
  }
  mini_buffer_ |= value << held_;
  // Resetting keeps held_ below 64, so later shifts by held_ stay in range.
  if (total == 64) {
    full_word_ = mini_buffer_;
    mini_buffer_ = 0;
    held_ = 0;
    return true;
  }
  held_ = total;
  return false;
}

IoResult BitPacker::write(uint64_t value, uint8_t num_bits, Write& output) {
  if (!push(value, num_bits)) return Ok();
  uint8_t bytes[8];
  store_u64_le(bytes, full_word_);
  return output.write_all(std::span<const uint8_t>(bytes, 8));
}

void BitPacker::write(uint64_t value, uint8_t num_bits, std::vector<uint8_t>& output) {
  if (!push(value, num_bits)) return;
  const size_t at = output.size();
  output.resize(at + 8);
  store_u64_le(output.data() + at, full_word_);
}

IoResult BitPacker::flush(Write& output) {
  if (held_ == 0) return Ok();
  uint8_t bytes[8];
  store_u64_le(bytes, mini_buffer_);
  // Rounds up to whole bytes, e.g. 13 held bits write 2 bytes.
  const size_t len = (held_ + 7) / 8;
  mini_buffer_ = 0;
  held_ = 0;
  return output.write_all(std::span<const uint8_t>(bytes, len));
}

void BitPacker::flush(std::vector<uint8_t>& output) {
  if (held_ == 0) return;
  uint8_t bytes[8];
  store_u64_le(bytes, mini_buffer_);
  output.insert(output.end(), bytes, bytes + (held_ + 7) / 8);
  mini_buffer_ = 0;
  held_ = 0;
}

}  // namespace morvane::bitpacker
