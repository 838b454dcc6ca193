/*
 * Implements the block codec declared in the header on top of a chosen kernel set. The encoder
 * derives the block width from the OR of the values, or of their deltas minus one, then packs into
 * its own buffer and returns a view of it. Every decoder entry runs check first, which rejects
 * widths above 32 and short input before any kernel reads raw bytes. unpack_unsorted_range skips
 * the kernels and computes each wanted value's lane, word and shift directly from the interleaved
 * layout.
 */
#include "morvane/block_codec/block_codec.h"

#include <algorithm>
#include <string>

#include "morvane/common/check.h"
#include "morvane/common/little_endian.h"

namespace morvane::block_codec {

namespace {
// Offset meaning "no previous block" in the strictly sorted form: adding the
// + 1 of the first delta wraps it to 0, so the first value is stored as is.
constexpr uint32_t NO_OFFSET = 0xFFFFFFFFu;
}  // namespace

// A function-local static is initialised once, even with concurrent first callers, so the SSE2
// probe runs only once; the scalar set is the fallback when sse2_kernels returns null.
const Kernels& active_kernels() {
  static const Kernels& chosen = [&]() -> const Kernels& {
    const Kernels* sse2 = sse2_kernels();
    return sse2 != nullptr ? *sse2 : scalar_kernels();
  }();
  return chosen;
}

IoError invalid_bit_width_error(uint32_t num_bits) {
  return IoError::invalid_data("Invalid bit width " + std::to_string(num_bits));
}

std::pair<uint8_t, std::span<const uint8_t>> BlockEncoder::compress_block_unsorted(
    std::span<const uint32_t, COMPRESSION_BLOCK_SIZE> values) {
  // The OR of all values has the same highest set bit as the largest value, so its bit count is
  // the block width; e.g. 5 | 9 = 13, 4 bits, the width of 9.
  uint32_t all_bits = 0;
  for (uint32_t v : values) all_bits |= v;
  const uint8_t width = num_bits(all_bits);
  kernels_->pack(values.data(), width, output_);
  return {width, std::span<const uint8_t>(output_, compressed_block_size(width))};
}

std::pair<uint8_t, std::span<const uint8_t>> BlockEncoder::compress_block_strictly_sorted(
    std::span<const uint32_t, COMPRESSION_BLOCK_SIZE> values, std::optional<uint32_t> offset) {
  // With an offset of 999 and values 1000, 1001, the deltas are 0 and 0.
  uint32_t previous = offset.value_or(NO_OFFSET);
  uint32_t all_bits = 0;
  for (size_t i = 0; i < COMPRESSION_BLOCK_SIZE; ++i) {
    // An equal or smaller value would make the delta wrap toward 2^32 - 1 and force width 32; the
    // check catches this only in debug builds.
    MORVANE_DCHECK(i == 0 ? (!offset || values[0] > *offset) : values[i] > values[i - 1],
                   "assertion failed: values strictly increasing");
    deltas_[i] = values[i] - previous - 1;
    previous = values[i];
    all_bits |= deltas_[i];
  }
  const uint8_t width = num_bits(all_bits);
  kernels_->pack(deltas_, width, output_);
  return {width, std::span<const uint8_t>(output_, compressed_block_size(width))};
}

Result<size_t, IoError> BlockDecoder::check(std::span<const uint8_t> data,
                                            uint8_t num_bits) const {
  // The width is checked first, so a width above 32 reports InvalidData and never UnexpectedEof.
  if (num_bits > MAX_NUM_BITS) [[unlikely]]
    return Err(invalid_bit_width_error(num_bits));
  const size_t needed = compressed_block_size(num_bits);
  if (data.size() < needed) [[unlikely]]
    return Err(IoError::unexpected_eof());
  return needed;
}

Result<void, IoError> unpack_unsorted_range(std::span<const uint8_t> data, uint8_t num_bits,
                                            size_t start, std::span<uint32_t> values) {
  // A hard check, since an out-of-block range comes from the caller, not from file bytes.
  MORVANE_CHECK(start + values.size() <= COMPRESSION_BLOCK_SIZE,
                "assertion failed: range inside the block");
  if (num_bits > MAX_NUM_BITS) [[unlikely]]
    return Err(invalid_bit_width_error(num_bits));
  if (data.size() < compressed_block_size(num_bits)) [[unlikely]]
    return Err(IoError::unexpected_eof());
  // At width 0 `data` may be empty, so no word may be loaded.
  if (num_bits == 0) {
    std::fill(values.begin(), values.end(), 0u);
    return Ok();
  }
  const uint8_t* bytes = data.data();
  // Computed in 64 bits so that width 32 gives 0xFFFFFFFF without an undefined 32-bit shift.
  const uint64_t mask = (uint64_t{1} << num_bits) - 1;
  for (size_t k = 0; k < values.size(); ++k) {
    const size_t i = start + k;
    // Value i / 4 of lane i % 4: its bits start at `bit` of the lane's
    // stream, whose word w lies at byte 16 * w + 4 * lane.
    const size_t lane = i % 4;
    // E.g. width 3, i = 40: lane 0, bit 30, word 0, shift 30; 30 + 3 > 32, so the word at byte 16
    // supplies the top bit.
    const size_t bit = (i / 4) * num_bits;
    const size_t word = bit / 32;
    const uint32_t shift = bit % 32;
    uint64_t packed = load_u32_le(bytes + 16 * word + 4 * lane);
    // A value crossing into the next word of its lane; that word exists,
    // since the lane's last value ends at the end of its last word.
    if (shift + num_bits > 32) {
      packed |= uint64_t{load_u32_le(bytes + 16 * (word + 1) + 4 * lane)} << 32;
    }
    values[k] = static_cast<uint32_t>((packed >> shift) & mask);
  }
  return Ok();
}

Result<size_t, IoError> BlockDecoder::uncompress_block_unsorted(std::span<const uint8_t> data,
                                                                uint8_t num_bits) {
  MORVANE_ASSIGN_OR_RETURN(size_t needed, check(data, num_bits));
  // The kernel reads raw bytes with no bound of its own; the check above guarantees the needed
  // length.
  kernels_->unpack(data.data(), num_bits, output_.data());
  return needed;
}

Result<size_t, IoError> BlockDecoder::uncompress_block_strictly_sorted(
    std::span<const uint8_t> data, std::optional<uint32_t> offset, uint8_t num_bits) {
  MORVANE_ASSIGN_OR_RETURN(size_t needed, check(data, num_bits));
  // With no offset the kernel adds 1 to 2^32 - 1, which wraps to 0, matching how the encoder
  // stored the first value.
  kernels_->unpack_strictly_sorted(data.data(), num_bits, offset.value_or(NO_OFFSET),
                                   output_.data());
  return needed;
}

Result<size_t, IoError> BlockDecoder::uncompress_block_sorted(std::span<const uint8_t> data,
                                                              uint32_t offset, uint8_t num_bits) {
  MORVANE_ASSIGN_OR_RETURN(size_t needed, check(data, num_bits));
  kernels_->unpack_sorted(data.data(), num_bits, offset, output_.data());
  return needed;
}

}  // namespace morvane::block_codec
