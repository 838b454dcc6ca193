#include "morvane/bitpacker/bit_unpacker.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <numeric>
#include <utility>

namespace morvane::bitpacker {

namespace {

constexpr std::string_view WIDTH_ASSERTION = "assertion failed: num_bits <= 7 * 8 || num_bits == 64";
constexpr uint32_t BLOCK_ROWS = 32;

bool is_allowed_width(uint8_t num_bits) { return num_bits <= 56 || num_bits == 64; }

uint64_t mask_for(uint8_t num_bits) {
  return num_bits == 64 ? ~uint64_t{0} : (uint64_t{1} << num_bits) - 1;
}

// Decodes the 32 rows of width W that start at `block` (a byte boundary: an
// aligned group of 8 rows always starts on one) and appends the ids of those
// whose value v satisfies (v - lo) <= span, i.e. lo <= v <= lo + span.
//
// The id is stored unconditionally and only the output position advances on a
// match, so the loop has no data-dependent branch. W is a compile-time
// constant, which turns every shift and byte offset below into an immediate.
// Requires: 8 readable bytes at every row's first byte (see decode_blocks).
template <uint32_t W>
[[gnu::always_inline]] inline uint32_t* filter_block(const uint8_t* block, uint32_t first_row,
                                                     uint32_t lo, uint32_t span, uint32_t* out) {
  constexpr uint64_t MASK = (uint64_t{1} << W) - 1;
#pragma GCC unroll 32
  for (uint32_t j = 0; j < BLOCK_ROWS; ++j) {
    const uint32_t bit = j * W;
    const uint32_t value =
        static_cast<uint32_t>((load_u64_le(block + bit / 8) >> (bit % 8)) & MASK);
    *out = first_row + j;
    out += (value - lo) <= span;
  }
  return out;
}

// Runs filter_block over `num_blocks` consecutive blocks starting at row
// `row` (a multiple of 8). A block of width W spans 4*W bytes; its last
// 64-bit load may reach up to 8 bytes beyond, so blocks too close to the end
// of the data are first copied into a zero-padded buffer.
template <uint32_t W>
uint32_t* filter_blocks(const uint8_t* data, size_t data_len, uint32_t row, uint32_t num_blocks,
                        uint32_t lo, uint32_t span, uint32_t* out) {
  constexpr size_t BLOCK_BYTES = 4 * W;
  size_t offset = static_cast<size_t>(row) / 8 * W;
  for (uint32_t b = 0; b < num_blocks; ++b, row += BLOCK_ROWS, offset += BLOCK_BYTES) {
    if (offset + BLOCK_BYTES + 8 <= data_len) [[likely]] {
      out = filter_block<W>(data + offset, row, lo, span, out);
    } else {
      uint8_t padded[BLOCK_BYTES + 8] = {};
      std::memcpy(padded, data + offset, BLOCK_BYTES);
      out = filter_block<W>(padded, row, lo, span, out);
    }
  }
  return out;
}

using FilterBlocksFn = uint32_t* (*)(const uint8_t*, size_t, uint32_t, uint32_t, uint32_t,
                                     uint32_t, uint32_t*);

// Unpacks `num_groups` groups of 8 rows of width W from `bytes` (the first
// group's first byte) into `out`. A group of width W spans W bytes and its
// loads reach at most 8 bytes into the next one; the caller keeps the last
// groups away from the end of the data. Widths 57 to 63 never occur.
template <uint32_t W>
void unpack_groups(const uint8_t* bytes, size_t num_groups, uint64_t* out) {
  if constexpr (W == 0) {
    std::fill(out, out + 8 * num_groups, uint64_t{0});
  } else if constexpr (W == 64) {
    for (size_t i = 0; i < 8 * num_groups; ++i) out[i] = load_u64_le(bytes + 8 * i);
  } else if constexpr (W <= 56) {
    constexpr uint64_t MASK = (uint64_t{1} << W) - 1;
    for (size_t g = 0; g < num_groups; ++g, bytes += W, out += 8) {
#pragma GCC unroll 8
      for (uint32_t j = 0; j < 8; ++j) {
        out[j] = (load_u64_le(bytes + j * W / 8) >> (j * W % 8)) & MASK;
      }
    }
  }
}

using UnpackGroupsFn = void (*)(const uint8_t*, size_t, uint64_t*);

template <size_t... W>
constexpr std::array<UnpackGroupsFn, sizeof...(W)> make_unpack_table(std::index_sequence<W...>) {
  return {&unpack_groups<static_cast<uint32_t>(W)>...};
}

// Index W holds the group unpacker of width W, for W in 0..64.
constexpr auto UNPACK_GROUPS = make_unpack_table(std::make_index_sequence<65>());

template <size_t... W>
constexpr std::array<FilterBlocksFn, sizeof...(W)> make_filter_table(std::index_sequence<W...>) {
  return {&filter_blocks<static_cast<uint32_t>(W)>...};
}

// Index W holds the block filter of width W, for W in 1..32 (0 is handled
// without decoding).
constexpr auto FILTER_BLOCKS = make_filter_table(std::make_index_sequence<33>());

}  // namespace

BitUnpacker::BitUnpacker(uint8_t num_bits) : mask_(mask_for(num_bits)), num_bits_(num_bits) {
  MORVANE_CHECK(is_allowed_width(num_bits), WIDTH_ASSERTION);
}

Result<BitUnpacker, IoError> BitUnpacker::try_new(uint8_t num_bits) {
  if (!is_allowed_width(num_bits)) return Err(IoError::invalid_data(std::string(WIDTH_ASSERTION)));
  return BitUnpacker(num_bits);
}

uint64_t BitUnpacker::get_slow_path(size_t byte_addr, unsigned shift, uint64_t mask,
                                    std::span<const uint8_t> data) {
  MORVANE_CHECK(byte_addr <= data.size(), "assertion failed: byte address within the data");
  uint8_t padded[8] = {};
  const size_t available = data.size() - byte_addr;
  if (available > 0) std::memcpy(padded, data.data() + byte_addr, available < 8 ? available : 8);
  return (load_u64_le(padded) >> shift) & mask;
}

void BitUnpacker::get_batch(uint32_t start, std::span<uint64_t> output,
                            std::span<const uint8_t> data) const {
  uint64_t* out = output.data();
  size_t remaining = output.size();
  uint64_t row = start;
  // Single rows up to a multiple of 8, where groups start on a byte boundary.
  while (remaining > 0 && row % 8 != 0) {
    *out++ = get(static_cast<uint32_t>(row++), data);
    --remaining;
  }
  // Whole groups whose loads stay within the data: a group's last load
  // starts before byte W of the group and reads 8 bytes.
  const size_t group_bytes = num_bits_;
  const size_t first_byte = static_cast<size_t>(row / 8 * num_bits_);
  size_t num_groups = remaining / 8;
  if (num_bits_ > 0) {
    const size_t fitting = first_byte + group_bytes + 8 <= data.size()
                               ? (data.size() - 8 - first_byte) / group_bytes
                               : 0;
    num_groups = std::min(num_groups, fitting);
  }
  if (num_groups > 0) {
    UNPACK_GROUPS[num_bits_](data.data() + first_byte, num_groups, out);
    out += 8 * num_groups;
    row += 8 * num_groups;
    remaining -= 8 * num_groups;
  }
  while (remaining > 0) {
    *out++ = get(static_cast<uint32_t>(row++), data);
    --remaining;
  }
}

IoResult BitUnpacker::get_ids_for_value_range(ValueRange<uint64_t> values, RowIdRange rows,
                                              std::span<const uint8_t> data,
                                              std::vector<uint32_t>& positions) const {
  positions.clear();
  if (rows.end <= rows.start || values.start > values.end) return Ok();

  const uint64_t needed_bytes = (uint64_t{num_bits_} * rows.end + 7) / 8;
  if (needed_bytes > data.size()) {
    return Err(IoError::invalid_data("Requested index is out of bounds."));
  }

  const uint32_t count = rows.end - rows.start;

  if (num_bits_ > 32) {
    positions.resize(count);
    uint32_t* out = positions.data();
    const uint64_t span = values.end - values.start;
    for (uint32_t row = rows.start; row < rows.end; ++row) {
      *out = row;
      out += (get(row, data) - values.start) <= span;
    }
    positions.resize(static_cast<size_t>(out - positions.data()));
    return Ok();
  }

  constexpr uint64_t U32_MAX = std::numeric_limits<uint32_t>::max();
  if (values.start > U32_MAX) return Ok();
  const uint32_t lo = static_cast<uint32_t>(values.start);
  const uint32_t hi = static_cast<uint32_t>(values.end < U32_MAX ? values.end : U32_MAX);
  const uint32_t span = hi - lo;

  if (num_bits_ == 0) {
    // Every value is 0.
    if (lo == 0) {
      positions.resize(count);
      std::iota(positions.begin(), positions.end(), rows.start);
    }
    return Ok();
  }

  positions.resize(count);
  uint32_t* out = positions.data();
  uint32_t row = rows.start;
  const auto filter_one = [&](uint32_t r) {
    *out = r;
    out += (static_cast<uint32_t>(get(r, data)) - lo) <= span;
  };

  // Single rows up to a multiple of 8, where blocks start on a byte boundary.
  while (row < rows.end && row % 8 != 0) filter_one(row++);
  const uint32_t num_blocks = (rows.end - row) / BLOCK_ROWS;
  if (num_blocks > 0) {
    out = FILTER_BLOCKS[num_bits_](data.data(), data.size(), row, num_blocks, lo, span, out);
    row += num_blocks * BLOCK_ROWS;
  }
  while (row < rows.end) filter_one(row++);

  positions.resize(static_cast<size_t>(out - positions.data()));
  return Ok();
}

}  // namespace morvane::bitpacker
