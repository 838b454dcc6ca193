// Block codec: packs 128 unsigned 32-bit integers at a fixed bit width.
//
// Byte layout of one block of width b (0..32): exactly 16 x b bytes, four
// interleaved lanes. Integer i belongs to lane i % 4 as that lane's value
// number i / 4; each lane is a little-endian bit stream (first value in the
// lowest bits of the lane's first 32-bit word, a value crossing a word
// boundary continuing in the low bits of the next word); word w of lane l is
// stored little-endian at byte offset 16 * w + 4 * l. Width 0 takes no bytes;
// width 32 stores the values unchanged, interleaved.
//
// Forms built on that layout:
//   unsorted         the values as they are;
//   strictly sorted  increasing values v0 < v1 < ... stored as v0 - o - 1
//                    (v0 itself without an offset o) and vi - v(i-1) - 1;
//   sorted           non-decreasing values stored as plain deltas
//                    (v0 - o, o = 0 by default): the reading side of blocks
//                    written without the strict flag.
//
// Two kernel sets produce identical bytes: a portable scalar one and an SSE2
// one (x86-64 always has SSE2). active_kernels() picks the fastest available
// at run time; tests may pass scalar_kernels() explicitly. Stateless
// functions, callable from any thread; encoders and decoders are single-owner
// scratch buffers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "morvane/common/io_error.h"
#include "morvane/common/result.h"

namespace morvane::block_codec {

inline constexpr size_t COMPRESSION_BLOCK_SIZE = 128;
inline constexpr uint8_t MAX_NUM_BITS = 32;

// Bytes taken by one block of `num_bits` (0..32).
constexpr size_t compressed_block_size(uint8_t num_bits) { return 16 * size_t{num_bits}; }

// Number of significant bits of `value`: 0 for 0, 32 from 2^31 up.
constexpr uint8_t num_bits(uint32_t value) {
  return value == 0 ? 0 : static_cast<uint8_t>(32 - __builtin_clz(value));
}

// The raw block operations of one implementation. Buffers hold exactly 128
// integers or compressed_block_size(num_bits) bytes; num_bits <= 32; packed
// values are masked to num_bits.
struct Kernels {
  const char* name;
  void (*pack)(const uint32_t* values, uint32_t num_bits, uint8_t* out);
  void (*unpack)(const uint8_t* in, uint32_t num_bits, uint32_t* values);
  // Unpacks deltas and sums them: values[i] = values[i-1] + delta + 1, with
  // values[-1] = offset (the wrap-around offset 2^32 - 1 stands for "none").
  void (*unpack_strictly_sorted)(const uint8_t* in, uint32_t num_bits, uint32_t offset,
                                 uint32_t* values);
  // As above without the + 1.
  void (*unpack_sorted)(const uint8_t* in, uint32_t num_bits, uint32_t offset, uint32_t* values);
};

const Kernels& scalar_kernels();
// The SSE2 kernels, or nullptr on processors (or builds) without them.
const Kernels* sse2_kernels();
// The fastest kernel set the processor supports, chosen once.
const Kernels& active_kernels();

// Compresses blocks into an internal buffer; the returned bytes stay valid
// until the next call.
class BlockEncoder {
 public:
  explicit BlockEncoder(const Kernels& kernels = active_kernels()) : kernels_(&kernels) {}

  // Packs `values` with the width of their largest value. Returns (width,
  // bytes).
  std::pair<uint8_t, std::span<const uint8_t>> compress_block_unsorted(
      std::span<const uint32_t, COMPRESSION_BLOCK_SIZE> values);

  // Packs strictly increasing `values` as deltas minus one from `offset` (the
  // previous block's last value; none for a first block). Requires: values
  // strictly increasing and above the offset. Returns (width, bytes).
  std::pair<uint8_t, std::span<const uint8_t>> compress_block_strictly_sorted(
      std::span<const uint32_t, COMPRESSION_BLOCK_SIZE> values, std::optional<uint32_t> offset);

 private:
  const Kernels* kernels_;
  alignas(16) uint32_t deltas_[COMPRESSION_BLOCK_SIZE];
  alignas(16) uint8_t output_[compressed_block_size(MAX_NUM_BITS)];
};

// Decodes blocks read from files into an internal buffer of 128 integers.
// Every entry point checks the width and the input length, so damaged bytes
// give an error, never a read outside `data`.
class BlockDecoder {
 public:
  explicit BlockDecoder(const Kernels& kernels = active_kernels()) : kernels_(&kernels) {
    output_.fill(0);
  }

  // Each returns the number of bytes consumed from the front of `data`.
  // Failures: InvalidData "Invalid bit width <n>" for a width above 32;
  // UnexpectedEof "failed to fill whole buffer" when `data` is too short.
  Result<size_t, IoError> uncompress_block_unsorted(std::span<const uint8_t> data,
                                                    uint8_t num_bits);
  Result<size_t, IoError> uncompress_block_strictly_sorted(std::span<const uint8_t> data,
                                                           std::optional<uint32_t> offset,
                                                           uint8_t num_bits);
  Result<size_t, IoError> uncompress_block_sorted(std::span<const uint8_t> data, uint32_t offset,
                                                  uint8_t num_bits);

  const std::array<uint32_t, COMPRESSION_BLOCK_SIZE>& output_array() const { return output_; }
  std::span<uint32_t, COMPRESSION_BLOCK_SIZE> output_mut() { return output_; }
  uint32_t output(size_t idx) const { return output_[idx]; }

  // The bytes a block of `num_bits` takes, once checked against `data`
  // with the same failures as the decoding calls: a caller that decodes
  // later knows then that the decoding cannot fail.
  Result<size_t, IoError> check(std::span<const uint8_t> data, uint8_t num_bits) const;

 private:

  const Kernels* kernels_;
  alignas(16) std::array<uint32_t, COMPRESSION_BLOCK_SIZE> output_;
};

// Reads the unsorted values start .. start + values.size() - 1 of the block
// at the front of `data` straight from the packed bytes, without decoding
// the others: cheaper than a whole block when a few values are wanted.
// Requires: start + values.size() <= 128. Failures as for
// BlockDecoder::uncompress_block_unsorted.
Result<void, IoError> unpack_unsorted_range(std::span<const uint8_t> data, uint8_t num_bits,
                                            size_t start, std::span<uint32_t> values);

// "Invalid bit width <n>", kind InvalidData.
IoError invalid_bit_width_error(uint32_t num_bits);

}  // namespace morvane::block_codec
