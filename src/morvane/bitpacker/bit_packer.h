// BitPacker: writes integers as a little-endian bit stream in which every
// value takes the same number of bits; width_for_amplitude picks that number.
//
// Byte layout: value i of width w occupies bits [i*w, (i+1)*w) of the stream,
// bit k of the stream being bit (k mod 8) of byte (k div 8), least significant
// bit first. n values of width w take exactly ceil(n*w / 8) bytes; there is no
// padding, and the unused high bits of the last byte are zero.
//
// Allowed widths: 0 to 56, or 64. A 57- to 63-bit value could straddle nine
// bytes, which would cost BitUnpacker::get its single 64-bit load.
//
// Single owner. Stateful: bits are held in a 64-bit accumulator until eight
// bytes are complete, so a stream must end with flush() (or close()).
#pragma once

#include <bit>
#include <cstdint>
#include <vector>

#include "morvane/common/io_error.h"
#include "morvane/common/result.h"
#include "morvane/common/write.h"

namespace morvane::bitpacker {

// The width for values in [0, amplitude]: the number of significant bits of
// the amplitude (0 for 0) when at most 56, otherwise 64.
constexpr uint8_t width_for_amplitude(uint64_t amplitude) {
  const int bits = 64 - std::countl_zero(amplitude);
  return static_cast<uint8_t>(bits <= 56 ? bits : 64);
}

class BitPacker {
 public:
  BitPacker() = default;

  // Appends `value` with `num_bits` bits. Requires: num_bits is an allowed
  // width and value < 2^num_bits (not masked; higher bits would corrupt the
  // next value). Failures are the writer's.
  IoResult write(uint64_t value, uint8_t num_bits, Write& output);
  // Same, appending to a byte vector (cannot fail).
  void write(uint64_t value, uint8_t num_bits, std::vector<uint8_t>& output);

  // Emits the ceil(held / 8) low bytes of the accumulator and resets it.
  IoResult flush(Write& output);
  void flush(std::vector<uint8_t>& output);

  // Ends the stream: a flush; nothing else is written.
  IoResult close(Write& output) { return flush(output); }
  void close(std::vector<uint8_t>& output) { flush(output); }

 private:
  // Adds the value to the accumulator; true when 8 complete bytes are in
  // `full_word_` and must be emitted.
  bool push(uint64_t value, uint8_t num_bits);

  uint64_t mini_buffer_ = 0;
  // Bits held in mini_buffer_, 0 to 63 between calls.
  uint32_t held_ = 0;
  uint64_t full_word_ = 0;
};

}  // namespace morvane::bitpacker
