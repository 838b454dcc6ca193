// BitUnpacker: random access and range filtering over a bit stream written by
// BitPacker (layout in bit_packer.h).
//
// Holds only the width and its mask; the data is passed to each call, so one
// unpacker serves any number of streams. Immutable; callable from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "morvane/common/check.h"
#include "morvane/common/io_error.h"
#include "morvane/common/little_endian.h"
#include "morvane/common/result.h"
#include "morvane/common/row_id.h"
#include "morvane/common/value_range.h"
#include "morvane/common/write.h"

namespace morvane::bitpacker {

class BitUnpacker {
 public:
  // Requires: num_bits <= 56 or num_bits == 64, else stops with
  // "assertion failed: num_bits <= 7 * 8 || num_bits == 64".
  explicit BitUnpacker(uint8_t num_bits);
  // The same check for a width read from a file: InvalidData with that text.
  static Result<BitUnpacker, IoError> try_new(uint8_t num_bits);

  uint8_t num_bits() const { return num_bits_; }
  // All ones for width 64, else 2^num_bits - 1.
  uint64_t mask() const { return mask_; }

  // The value of row `index`. One unaligned 64-bit load, a shift and a mask,
  // except within the last 8 bytes of `data`. Requires: the row's first byte
  // lies within `data` (at the end only for width 0). Rows whose bits run past
  // the end of `data` read the missing bits as zero.
  uint64_t get(uint32_t index, std::span<const uint8_t> data) const {
    const uint64_t bit_addr = uint64_t{index} * num_bits_;
    const size_t byte_addr = static_cast<size_t>(bit_addr >> 3);
    const unsigned shift = static_cast<unsigned>(bit_addr & 7);
    if (byte_addr + 8 <= data.size()) [[likely]] {
      return (load_u64_le(data.data() + byte_addr) >> shift) & mask_;
    }
    return get_slow_path(byte_addr, shift, mask_, data);
  }

  // output[i] = get(start + i, data) for every i, unpacking 8 rows (a whole
  // number of bytes) per step with shifts fixed at compile time. Requires:
  // as for get, for every row read.
  void get_batch(uint32_t start, std::span<uint64_t> output, std::span<const uint8_t> data) const;

  // Replaces the contents of `positions` with the row ids in `rows` whose
  // value lies in `values`, in increasing order. With a width of at most 32,
  // values above 2^32 - 1 cannot occur, so a range starting above it gives
  // nothing. Fails with InvalidData "Requested index is out of bounds." when
  // `data` is shorter than ceil(num_bits * rows.end / 8) bytes (a damaged
  // stream); `positions` is then empty.
  IoResult get_ids_for_value_range(ValueRange<uint64_t> values, RowIdRange rows,
                                   std::span<const uint8_t> data,
                                   std::vector<uint32_t>& positions) const;

 private:
  // Static, so that a caller's copy of the unpacker can stay in registers.
  [[gnu::cold, gnu::noinline]] static uint64_t get_slow_path(size_t byte_addr, unsigned shift,
                                                             uint64_t mask,
                                                             std::span<const uint8_t> data);

  uint64_t mask_;
  uint8_t num_bits_;
};

}  // namespace morvane::bitpacker
