/*
 * Encodes and decodes the table's block addresses in groups of up to 128 blocks. The writer
 * buffers addresses; each full group, and the partial last one at serialize(), becomes a 36-byte
 * record plus bit-packed residuals. The record holds the first block's start and ordinal and two
 * rounded slopes, and the residuals are each boundary's and ordinal's distance from those lines.
 * open() checks every record once, after which any block decodes from its record with two or three
 * bit reads and no other state. binary_search_ord bisects the records' first ordinals, then
 * bisects decoded blocks inside the chosen group.
 */
#include "morvane/sstable/block_addr_store.h"

#include <bit>
#include <cstring>

#include "morvane/bitpacker/bit_packer.h"
#include "morvane/bitpacker/bit_unpacker.h"
#include "morvane/common/check.h"
#include "morvane/common/little_endian.h"
#include "morvane/sstable/sstable_error.h"

namespace morvane::sstable {

namespace {

// Width 0 has no bias and no residual bits; otherwise the bias 2^(w-1) moves the signed range
// [-2^(w-1), 2^(w-1)) onto [0, 2^w), e.g. w = 5 adds 16.
uint64_t bias(uint8_t width) { return width == 0 ? 0 : uint64_t{1} << (width - 1); }
// Width 64 is split off because shifting a 64-bit value by 64 is undefined in C++.
uint64_t mask(uint8_t width) { return width == 64 ? ~uint64_t{0} : (uint64_t{1} << width) - 1; }

// `width` bits at bit `bit_offset` of `data`; bits past the end read as 0.
uint64_t read_bits(std::span<const uint8_t> data, uint64_t bit_offset, uint8_t width) {
  if (width == 0) return 0;
  const uint64_t byte = bit_offset >> 3;
  const unsigned shift = static_cast<unsigned>(bit_offset & 7);
  uint64_t low;
  uint8_t ninth;
  // Fast path: nine bytes from the byte holding the first bit cover any width up to 64 at any
  // shift, since 7 + 64 bits fit in 72.
  if (byte + 9 <= data.size()) {
    low = load_u64_le(data.data() + byte);
    ninth = data[byte + 8];
  } else {
    // Near the end the remaining bytes go into a zeroed buffer, so missing bytes read as 0 and
    // nothing is read past `data`.
    uint8_t buffer[9] = {};
    if (byte < data.size()) {
      const size_t n = data.size() - byte;
      std::memcpy(buffer, data.data() + byte, n < 9 ? n : 9);
    }
    low = load_u64_le(buffer);
    ninth = buffer[8];
  }
  uint64_t value = low >> shift;
  // Only a field that crosses the 64-bit edge of `low` takes its top bits from the ninth byte;
  // e.g. shift 3 and width 63 takes 61 bits from `low` and 2 from `ninth`.
  if (shift != 0 && shift + width > 64) value |= uint64_t{ninth} << (64 - shift);
  return value & mask(width);
}

// The rounded average slope of the points (j, values[j]) for j in [1, m]:
// through the points of largest and smallest quotient values[j] / j (the
// later point on ties). 0 when m == 0.
uint32_t compute_slope(const std::vector<uint64_t>& values, size_t m) {
  if (m == 0) return 0;
  uint32_t q_max = 0;
  uint32_t q_min = 0;
  size_t j_max = 0;
  size_t j_min = 0;
  for (size_t j = 1; j <= m; ++j) {
    // Quotients and the slope are cut to 32 bits; for offsets past 32 bits the residuals grow
    // wider to absorb the error.
    const auto q = static_cast<uint32_t>(values[j] / j);
    if (j_max == 0 || q >= q_max) {
      q_max = q;
      j_max = j;
    }
    if (j_min == 0 || q <= q_min) {
      q_min = q;
      j_min = j;
    }
  }
  const uint64_t j_sum = j_max + j_min;
  // Worked: boundaries 100, 220, 300 at j = 1..3 give quotients 100, 110, 100, so j_max = 2, j_min
  // = 3 (later tie), and slope = (220 + 300 + 2) / 5 = 104; adding j_sum / 2 rounds to nearest.
  return static_cast<uint32_t>((values[j_max] + values[j_min] + j_sum / 2) / j_sum);
}

// The width holding every values[j] - slope * j (j in [1, m]) once biased.
uint8_t residual_width(const std::vector<uint64_t>& values, size_t m, uint32_t slope) {
  uint64_t max_abs = 0;
  for (size_t j = 1; j <= m; ++j) {
    // The subtraction wraps modulo 2^64 and the cast reads it as signed, so points below the line
    // give negative differences.
    const auto diff = static_cast<int64_t>(values[j] - uint64_t{slope} * j);
    const uint64_t abs = diff < 0 ? uint64_t{0} - static_cast<uint64_t>(diff)
                                  : static_cast<uint64_t>(diff);
    if (abs > max_abs) max_abs = abs;
  }
  // One bit more than the magnitude needs, for the sign: a maximum of 12 needs 4 bits, so width 5.
  // All-zero residuals (countl_zero of 0 is 64) still give width 1.
  const int width = 64 - std::countl_zero(max_abs) + 1;
  // Widths 57 to 63 cannot be packed; they only arise for absurd offsets.
  return static_cast<uint8_t>(width <= 56 ? width : 64);
}

uint64_t residual(uint64_t value, uint32_t slope, size_t j, uint8_t width) {
  // Wraps modulo 2^64 just as block_addr's decoding does, so subtracting slope * j and adding the
  // bias round-trip exactly within the mask.
  return (value - uint64_t{slope} * j + bias(width)) & mask(width);
}

}  // namespace

// --- BlockAddrBlockMetadata ------------------------------------------------------

void BlockAddrBlockMetadata::serialize(std::vector<uint8_t>& out) const {
  // Fixed offsets: three u64 at 0, 8 and 16, slopes at 24 and 28, ordinal width at 32, range width
  // at 33, block_len as a little-endian u16 at 34.
  uint8_t buffer[SIZE_IN_BYTES];
  store_u64_le(buffer, offset);
  store_u64_le(buffer + 8, ref_block_start);
  store_u64_le(buffer + 16, ref_first_ordinal);
  store_u32_le(buffer + 24, range_slope);
  store_u32_le(buffer + 28, ordinal_slope);
  buffer[32] = num_bits_ordinal;
  buffer[33] = num_bits_range;
  buffer[34] = static_cast<uint8_t>(block_len & 0xFF);
  buffer[35] = static_cast<uint8_t>(block_len >> 8);
  out.insert(out.end(), buffer, buffer + SIZE_IN_BYTES);
}

BlockAddrBlockMetadata BlockAddrBlockMetadata::deserialize(std::span<const uint8_t> bytes) {
  MORVANE_CHECK(bytes.size() >= SIZE_IN_BYTES, "assertion failed: metadata record is 36 bytes");
  BlockAddrBlockMetadata meta;
  meta.offset = load_u64_le(bytes.data());
  meta.ref_block_start = load_u64_le(bytes.data() + 8);
  meta.ref_first_ordinal = load_u64_le(bytes.data() + 16);
  meta.range_slope = load_u32_le(bytes.data() + 24);
  meta.ordinal_slope = load_u32_le(bytes.data() + 28);
  meta.num_bits_ordinal = bytes[32];
  meta.num_bits_range = bytes[33];
  meta.block_len = static_cast<uint16_t>(bytes[34] | (bytes[35] << 8));
  return meta;
}

uint64_t BlockAddrBlockMetadata::residual_bytes() const {
  // n - 1 entries of range plus ordinal residual, then the lone final range residual, rounded up
  // to bytes: n = 3, w = 5, d = 3 gives 2 * 8 + 5 = 21 bits, so 3 bytes.
  const uint64_t entry_bits = uint64_t{num_bits_range} + num_bits_ordinal;
  const uint64_t bits = uint64_t{block_len} * entry_bits + num_bits_range;
  return (bits + 7) / 8;
}

BlockAddr BlockAddrBlockMetadata::block_addr(std::span<const uint8_t> data, size_t inner) const {
  MORVANE_DCHECK(inner < num_blocks(), "assertion failed: inner < num_blocks");
  // An offset past the data yields an empty view, so reads return zeros rather than leaving the
  // buffer.
  const std::span<const uint8_t> group =
      offset <= data.size() ? data.subspan(static_cast<size_t>(offset)) : data.subspan(data.size());
  const uint64_t entry_bits = uint64_t{num_bits_range} + num_bits_ordinal;
  // Boundary j's range residual opens entry j - 1; for j = n this lands on the trailing range
  // residual after the last full entry. Adding the line and removing the bias inverts the writer,
  // e.g. 0 + 104 * 1 + 12 - 16 = 100.
  auto boundary = [&](size_t j) {
    const uint64_t r = read_bits(group, (j - 1) * entry_bits, num_bits_range);
    return ref_block_start + uint64_t{range_slope} * j + r - bias(num_bits_range);
  };
  BlockAddr addr;
  if (inner == 0) {
    // Block 0's start and ordinal are the record's reference values and have no residual.
    addr.byte_range.start = ref_block_start;
    addr.first_ordinal = ref_first_ordinal;
  } else {
    addr.byte_range.start = boundary(inner);
    // The ordinal residual follows the range residual within the same entry.
    const uint64_t r =
        read_bits(group, (inner - 1) * entry_bits + num_bits_range, num_bits_ordinal);
    addr.first_ordinal =
        ref_first_ordinal + uint64_t{ordinal_slope} * inner + r - bias(num_bits_ordinal);
  }
  // A block ends at the next boundary, so no separate end field is needed.
  addr.byte_range.end = boundary(inner + 1);
  return addr;
}

std::pair<size_t, BlockAddr> BlockAddrBlockMetadata::bisect_for_ord(std::span<const uint8_t> data,
                                                                    TermOrdinal ord) const {
  // Invariant: block `lo` starts at or before ord (block 0 by the caller's
  // choice of group); blocks at or after `hi` start after it.
  size_t lo = 0;
  size_t hi = num_blocks();
  // Each probe decodes a full block address; a full group of 128 takes 7 probes.
  while (hi - lo > 1) {
    const size_t mid = lo + (hi - lo) / 2;
    if (block_addr(data, mid).first_ordinal <= ord) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return {lo, block_addr(data, lo)};
}

// --- BlockAddrStoreWriter ------------------------------------------------------------

void BlockAddrStoreWriter::write_block_meta(const BlockAddr& addr) {
  group_.push_back(addr);
  // Flushing at exactly 128 keeps every group but the last full, which get() needs to find a group
  // by division.
  if (group_.size() == BLOCK_ADDR_GROUP_LEN) flush_group();
}

void BlockAddrStoreWriter::flush_group() {
  // serialize() calls this even right after a full group was flushed; an empty group writes
  // nothing.
  if (group_.empty()) return;
  const size_t n = group_.size();
  const uint64_t s0 = group_[0].byte_range.start;
  const uint64_t o0 = group_[0].first_ordinal;
  // Index 0 of both vectors stays 0 and is never read, since slopes and widths start at j = 1;
  // `ranges` has one more entry, the end of the last block.
  std::vector<uint64_t> ranges(n + 1, 0);
  std::vector<uint64_t> ordinals(n, 0);
  for (size_t j = 1; j < n; ++j) {
    ranges[j] = group_[j].byte_range.start - s0;
    ordinals[j] = group_[j].first_ordinal - o0;
  }
  ranges[n] = group_[n - 1].byte_range.end - s0;

  BlockAddrBlockMetadata meta;
  // This group's bits begin after the bytes of all earlier groups in the shared data.
  meta.offset = data_.size();
  meta.ref_block_start = s0;
  meta.ref_first_ordinal = o0;
  meta.range_slope = compute_slope(ranges, n);
  // Only blocks 1..n-1 carry ordinal residuals; a one-block group has m = 0, so slope 0 and width
  // 1, though no ordinal bits are written.
  meta.ordinal_slope = compute_slope(ordinals, n - 1);
  meta.num_bits_range = residual_width(ranges, n, meta.range_slope);
  meta.num_bits_ordinal = residual_width(ordinals, n - 1, meta.ordinal_slope);
  // n is at most 128, so n - 1 fits the u16.
  meta.block_len = static_cast<uint16_t>(n - 1);
  meta.serialize(metadata_);

  bitpacker::BitPacker packer;
  for (size_t j = 1; j < n; ++j) {
    packer.write(residual(ranges[j], meta.range_slope, j, meta.num_bits_range),
                 meta.num_bits_range, data_);
    packer.write(residual(ordinals[j], meta.ordinal_slope, j, meta.num_bits_ordinal),
                 meta.num_bits_ordinal, data_);
  }
  packer.write(residual(ranges[n], meta.range_slope, n, meta.num_bits_range),
               meta.num_bits_range, data_);
  // Padding to whole bytes makes the next group's offset land on a byte boundary.
  packer.close(data_);
  group_.clear();
}

IoResult BlockAddrStoreWriter::serialize(Write& out) {
  // Flushes the partial last group first; with no blocks at all, L is 0 and both areas are empty.
  flush_group();
  uint8_t len[8];
  store_u64_le(len, metadata_.size());
  MORVANE_TRY(out.write_all(std::span<const uint8_t>(len, 8)));
  MORVANE_TRY(out.write_all(std::span<const uint8_t>(metadata_)));
  return out.write_all(std::span<const uint8_t>(data_));
}

// --- BlockAddrStore ------------------------------------------------------------------

Result<BlockAddrStore, IoError> BlockAddrStore::open(OwnedBytes bytes) {
  if (bytes.len() < 8) return Err(sstable_corruption());
  const uint64_t metadata_len = load_u64_le(bytes.data());
  bytes.advance(8);
  // L past the end, or not a whole number of records, is rejected before any record is read.
  if (metadata_len > bytes.len() || metadata_len % BlockAddrBlockMetadata::SIZE_IN_BYTES != 0) {
    return Err(sstable_corruption());
  }
  BlockAddrStore store;
  std::tie(store.metadata_, store.data_) = bytes.split(static_cast<size_t>(metadata_len));
  store.num_groups_ = static_cast<size_t>(metadata_len) / BlockAddrBlockMetadata::SIZE_IN_BYTES;
  for (size_t g = 0; g < store.num_groups_; ++g) {
    const BlockAddrBlockMetadata meta = store.group(g);
    // get() finds a block's group by division, so only the last group may be
    // short.
    const bool is_last = g + 1 == store.num_groups_;
    if (!is_last && meta.num_blocks() != BLOCK_ADDR_GROUP_LEN) return Err(sstable_corruption());
    if (meta.num_blocks() > BLOCK_ADDR_GROUP_LEN) return Err(sstable_corruption());
    // Widths the bit unpacker refuses (the tests show 57 and 60) fail here, so decoding never
    // meets them.
    if (!bitpacker::BitUnpacker::try_new(meta.num_bits_range) ||
        !bitpacker::BitUnpacker::try_new(meta.num_bits_ordinal)) {
      return Err(sstable_corruption());
    }
    // The offset is checked first so that the subtraction cannot wrap.
    if (meta.offset > store.data_.len() ||
        meta.residual_bytes() > store.data_.len() - meta.offset) {
      return Err(sstable_corruption());
    }
    store.num_blocks_ += meta.num_blocks();
  }
  return store;
}

std::optional<BlockAddr> BlockAddrStore::get(uint64_t block_id) const {
  // E.g. block 200 is group 1, inner 72. Ids past the stored blocks fall beyond the groups or
  // beyond the last group's count, and give none.
  const uint64_t g = block_id / BLOCK_ADDR_GROUP_LEN;
  if (g >= num_groups_) return std::nullopt;
  const BlockAddrBlockMetadata meta = group(static_cast<size_t>(g));
  const size_t inner = static_cast<size_t>(block_id % BLOCK_ADDR_GROUP_LEN);
  if (inner >= meta.num_blocks()) return std::nullopt;
  return meta.block_addr(data_.as_slice(), inner);
}

std::pair<uint64_t, BlockAddr> BlockAddrStore::binary_search_ord(TermOrdinal ord) const {
  MORVANE_CHECK(num_groups_ > 0, "assertion failed: the store holds a block");
  // The last group whose first ordinal is <= ord (group 0 if none is).
  size_t lo = 0;
  size_t hi = num_groups_;
  while (hi - lo > 1) {
    const size_t mid = lo + (hi - lo) / 2;
    const BlockAddrBlockMetadata meta = group(mid);
    // A group that starts exactly at ord answers at once with its first block, skipping the inner
    // bisection.
    if (meta.ref_first_ordinal == ord) {
      return {uint64_t{mid} * BLOCK_ADDR_GROUP_LEN, meta.block_addr(data_.as_slice(), 0)};
    }
    if (meta.ref_first_ordinal < ord) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  // If ord precedes group 0's first ordinal, lo stays 0 and bisect_for_ord returns block 0.
  const auto [inner, addr] = group(lo).bisect_for_ord(data_.as_slice(), ord);
  return {uint64_t{lo} * BLOCK_ADDR_GROUP_LEN + inner, addr};
}

}  // namespace morvane::sstable
