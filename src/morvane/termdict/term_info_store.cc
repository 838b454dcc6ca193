/*
 * Reads the TermInfo of any term ordinal straight from the serialized store bytes without decoding
 * the rest. open() checks the 16-byte header against the block-meta table and splits the bytes
 * into the table and the data area. get() finds the term's block and decodes its 39-byte record.
 * The block's first term comes whole from that record. Any later term is read from the block's bit
 * stream, taking its start offsets and doc_freq from its own entry and its end offsets from the
 * next entry. Every width, offset and bit count taken from the bytes is checked before it is used.
 */
#include "morvane/termdict/term_info_store.h"

#include <cstring>
#include <limits>
#include <string>

#include "morvane/common/little_endian.h"
#include "morvane/termdict/term_info_store_writer.h"

namespace morvane::termdict {

namespace {

// A width of at most 56 plus a bit shift of at most 7 stays within the one 64-bit word that
// read_bits loads.
constexpr uint8_t MAX_WIDTH = 56;

IoError corrupted(const std::string& detail) {
  return IoError::invalid_data("Term info store is corrupted: " + detail);
}

// Decoded form of one block-meta record; `first` is the block's first TermInfo with each range
// rebuilt as start plus length.
struct BlockMeta {
  uint64_t offset;
  TermInfo first;
  uint8_t doc_freq_bits;
  uint8_t postings_bits;
  uint8_t positions_bits;
};

// The field offsets 0, 8, 12, 20, 24, 32, 36, 37 and 38 cover exactly the 39 bytes of a record,
// which the caller must have in range.
BlockMeta read_block_meta(const uint8_t* p) {
  BlockMeta meta;
  meta.offset = load_u64_le(p);
  meta.first.doc_freq = load_u32_le(p + 8);
  const uint64_t postings_start = load_u64_le(p + 12);
  const uint32_t postings_len = load_u32_le(p + 20);
  const uint64_t positions_start = load_u64_le(p + 24);
  const uint32_t positions_len = load_u32_le(p + 32);
  // On damaged bytes start plus length can wrap past 2^64 and give end < start; get() rejects such
  // ranges before using them.
  meta.first.postings_range = {postings_start, postings_start + postings_len};
  meta.first.positions_range = {positions_start, positions_start + positions_len};
  meta.doc_freq_bits = p[36];
  meta.postings_bits = p[37];
  meta.positions_bits = p[38];
  return meta;
}

// `width` (at most 56) bits at bit offset `bit` of `bytes`, which the caller
// has checked to hold them.
uint64_t read_bits(std::span<const uint8_t> bytes, uint64_t bit, uint8_t width) {
  // A zero width reads no bytes, so a block whose bit data is empty can still be decoded.
  if (width == 0) return 0;
  const uint64_t byte = bit / 8;
  const unsigned shift = static_cast<unsigned>(bit % 8);
  uint64_t word;
  // Near the end of the span the remaining bytes are copied into a zeroed buffer, so the load
  // never reads past the span and the missing high bytes count as zero.
  if (byte + 8 <= bytes.size()) {
    word = load_u64_le(bytes.data() + byte);
  } else {
    uint8_t buffer[8] = {};
    std::memcpy(buffer, bytes.data() + byte, bytes.size() - byte);
    word = load_u64_le(buffer);
  }
  // Example: bit 12 with width 4 gives byte 1 and shift 4, so the result is (word >> 4) & 0xF.
  return (word >> shift) & ((uint64_t{1} << width) - 1);
}

// [start + from, start + to), or false on overflow or an inverted range.
bool relative_range(uint64_t start, uint64_t from, uint64_t to, ByteRange& out) {
  // If start + to does not overflow, then start + from cannot either, because from <= to. Example:
  // start 10, from 3, to 10 gives [13, 20).
  if (to < from || start > std::numeric_limits<uint64_t>::max() - to) return false;
  out = {start + from, start + to};
  return true;
}

}  // namespace

Result<TermInfoStore, IoError> TermInfoStore::open(OwnedBytes bytes) {
  // The header is a u64 meta length followed by a u64 term count.
  if (bytes.len() < 16) return Err(IoError::unexpected_eof());
  const uint64_t meta_len = load_u64_le(bytes.data());
  const uint64_t num_terms = load_u64_le(bytes.data() + 8);
  // Rounds up: 300 terms need 2 blocks, and 0 terms need 0 blocks, so the meta length must then be
  // 0.
  const uint64_t num_blocks =
      num_terms / TERM_INFO_BLOCK_LEN + (num_terms % TERM_INFO_BLOCK_LEN != 0 ? 1 : 0);
  // The header check above keeps this subtraction from wrapping.
  const uint64_t available = bytes.len() - 16;
  // Divisions instead of products so that damaged counts cannot overflow.
  if (meta_len > available || meta_len % TERM_INFO_BLOCK_META_LEN != 0 ||
      meta_len / TERM_INFO_BLOCK_META_LEN != num_blocks) {
    return Err(IoError::invalid_data("Failed to deserialize terminfoblockmeta"));
  }
  TermInfoStore store;
  // The data area is everything after the meta table; its length is not checked here, and get()
  // bounds each block separately.
  store.meta_ = bytes.slice({16, 16 + meta_len});
  store.data_ = bytes.slice({16 + meta_len, bytes.len()});
  store.num_terms_ = num_terms;
  return store;
}

Result<TermInfo, IoError> TermInfoStore::get(TermOrdinal ord) const {
  // This also covers a default-built store, whose zero term count makes every ordinal fail here.
  if (ord >= num_terms_) {
    return Err(corrupted("term ordinal " + std::to_string(ord) + " is out of range (" +
                         std::to_string(num_terms_) + " terms)"));
  }
  // Example: ord 299 gives block 1 and index 43.
  const uint64_t block = ord / TERM_INFO_BLOCK_LEN;
  const uint64_t index = ord % TERM_INFO_BLOCK_LEN;
  // ord < num_terms_ makes block < num_blocks, and open() made meta_ exactly num_blocks records
  // long, so the record is in range.
  const BlockMeta meta = read_block_meta(meta_.data() + block * TERM_INFO_BLOCK_META_LEN);
  // The widths are checked before any read_bits call, which relies on the 56-bit limit.
  if (meta.doc_freq_bits > MAX_WIDTH || meta.postings_bits > MAX_WIDTH ||
      meta.positions_bits > MAX_WIDTH) {
    return Err(corrupted("bit width above 56 in block " + std::to_string(block)));
  }
  // These are the wrapped sums from read_block_meta; the check also guards the index-0 result
  // returned just below.
  if (meta.first.postings_range.end < meta.first.postings_range.start ||
      meta.first.positions_range.end < meta.first.positions_range.start) {
    return Err(corrupted("range overflow in block " + std::to_string(block)));
  }
  // Index 0 needs no bit data, so a damaged stream or damaged offsets cannot fail this lookup.
  if (index == 0) return meta.first;

  const uint64_t next_block = block + 1;
  // A block's bit data ends where the next block's begins; for the last block it ends at the end
  // of the data area.
  const uint64_t end = next_block * TERM_INFO_BLOCK_META_LEN < meta_.len()
                           ? load_u64_le(meta_.data() + next_block * TERM_INFO_BLOCK_META_LEN)
                           : data_.len();
  // Both offsets come from the bytes, so they are checked here to keep the subspan below in range.
  if (meta.offset > end || end > data_.len()) {
    return Err(corrupted("block data out of bounds in block " + std::to_string(block)));
  }
  const std::span<const uint8_t> bits = data_.as_slice().subspan(meta.offset, end - meta.offset);
  const uint64_t entry_bits =
      uint64_t{meta.postings_bits} + meta.positions_bits + meta.doc_freq_bits;
  // Entry 1 starts at bit 0, so term `index` starts at (index - 1) entry widths; at most 254 × 168
  // bits, so there is no overflow.
  const uint64_t at = (index - 1) * entry_bits;
  const uint64_t next = at + entry_bits;
  // The read needs this whole entry plus the next entry's two offsets, which belong to term index
  // + 1 or to the closing entry. Example from the three-term test: entry width 6, index 2, so 12 +
  // 4 + 0 = 16 bits, exactly the stream's 2 bytes.
  if (next + meta.postings_bits + meta.positions_bits > bits.size() * 8) {
    return Err(corrupted("block " + std::to_string(block) + " is too short"));
  }
  const uint64_t postings_from = read_bits(bits, at, meta.postings_bits);
  const uint64_t positions_from = read_bits(bits, at + meta.postings_bits, meta.positions_bits);
  const uint64_t doc_freq =
      read_bits(bits, at + meta.postings_bits + meta.positions_bits, meta.doc_freq_bits);
  // A term's end offsets are the start offsets stored in the next entry.
  const uint64_t postings_to = read_bits(bits, next, meta.postings_bits);
  const uint64_t positions_to = read_bits(bits, next + meta.postings_bits, meta.positions_bits);
  TermInfo info;
  // A 56-bit doc_freq can exceed u32, and damaged offsets can be inverted or overflow once added
  // to the block's starts; all three give InvalidData.
  if (doc_freq > std::numeric_limits<uint32_t>::max() ||
      !relative_range(meta.first.postings_range.start, postings_from, postings_to,
                      info.postings_range) ||
      !relative_range(meta.first.positions_range.start, positions_from, positions_to,
                      info.positions_range)) {
    return Err(corrupted("inconsistent entry for term ordinal " + std::to_string(ord)));
  }
  info.doc_freq = static_cast<uint32_t>(doc_freq);
  return info;
}

}  // namespace morvane::termdict
