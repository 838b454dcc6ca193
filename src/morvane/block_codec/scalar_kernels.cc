// Portable block kernels: one little-endian bit stream per lane, walked with
// a 64-bit accumulator. The reference the vectorised kernels must match.
#include <cstdint>

#include "morvane/block_codec/block_codec.h"
#include "morvane/common/little_endian.h"

namespace morvane::block_codec {

namespace {

// Packs and unpacks one block of COMPRESSION_BLOCK_SIZE integers at a fixed width of 0 to 32 bits,
// and rebuilds sorted sequences from stored gaps with a running sum. Integer i goes to lane i % 4
// at position i / 4. Each lane's bits form consecutive little-endian 32-bit words, and word w of
// lane l sits at byte 16 * w + 4 * l, so the four lanes interleave word by word.
constexpr uint32_t LANES = 4;
constexpr uint32_t VALUES_PER_LANE = COMPRESSION_BLOCK_SIZE / LANES;

constexpr uint32_t mask_of(uint32_t num_bits) {
  // A shift by 32 is undefined for a 32-bit operand, so width 32 takes the all-ones mask directly.
  return num_bits >= 32 ? 0xFFFFFFFFu : (uint32_t{1} << num_bits) - 1;
}

void pack(const uint32_t* values, uint32_t num_bits, uint8_t* out) {
  if (num_bits == 0) return;
  const uint32_t mask = mask_of(num_bits);
  for (uint32_t lane = 0; lane < LANES; ++lane) {
    uint64_t acc = 0;
    uint32_t filled = 0;
    uint32_t word = 0;
    for (uint32_t j = 0; j < VALUES_PER_LANE; ++j) {
      // The accumulator holds at most 31 pending bits plus one new value, so 64 bits suffice. At
      // width 5 the seventh value makes filled 35, so one word is stored and 3 bits carry over.
      acc |= uint64_t{values[LANES * j + lane] & mask} << filled;
      filled += num_bits;
      if (filled >= 32) {
        store_u32_le(out + 16 * word + 4 * lane, static_cast<uint32_t>(acc));
        ++word;
        acc >>= 32;
        filled -= 32;
      }
    }
  }
}

void unpack(const uint8_t* in, uint32_t num_bits, uint32_t* values) {
  // Width 0 stores no bits, so every value decodes as zero.
  if (num_bits == 0) {
    for (uint32_t i = 0; i < COMPRESSION_BLOCK_SIZE; ++i) values[i] = 0;
    return;
  }
  const uint32_t mask = mask_of(num_bits);
  for (uint32_t lane = 0; lane < LANES; ++lane) {
    uint64_t acc = 0;
    uint32_t available = 0;
    uint32_t word = 0;
    for (uint32_t j = 0; j < VALUES_PER_LANE; ++j) {
      if (available < num_bits) {
        // At width 5, six values leave 2 bits, so the seventh loads the next word shifted left by
        // 2 above them.
        acc |= uint64_t{load_u32_le(in + 16 * word + 4 * lane)} << available;
        ++word;
        available += 32;
      }
      values[LANES * j + lane] = static_cast<uint32_t>(acc) & mask;
      acc >>= num_bits;
      available -= num_bits;
    }
  }
}

template <uint32_t STEP>
void unpack_prefix_sum(const uint8_t* in, uint32_t num_bits, uint32_t offset, uint32_t* values) {
  unpack(in, num_bits, values);
  uint32_t previous = offset;
  for (uint32_t i = 0; i < COMPRESSION_BLOCK_SIZE; ++i) {
    // STEP 1 suits strictly increasing lists stored as gaps minus one: offset 10 and deltas 0, 2
    // give 11, 14. STEP 0 adds the gaps unchanged.
    previous += values[i] + STEP;
    values[i] = previous;
  }
}

constexpr Kernels SCALAR{"scalar", &pack, &unpack, &unpack_prefix_sum<1>, &unpack_prefix_sum<0>};

}  // namespace

const Kernels& scalar_kernels() { return SCALAR; }

}  // namespace morvane::block_codec
