#include "morvane/postings/position_reader.h"

#include <algorithm>

#include "morvane/common/vint.h"

namespace morvane::postings {

using block_codec::COMPRESSION_BLOCK_SIZE;

namespace {

// Up to this many values of a block that is not decoded are read straight
// from its packed bytes; more are read from the decoded block.
constexpr size_t RANGE_READ_MAX_LEN = 16;

}  // namespace

Result<PositionReader, IoError> PositionReader::open(OwnedBytes data) {
  ByteReader reader = data.reader();
  uint64_t num_blocks = 0;
  if (!read_vint(reader, num_blocks)) return Err(vint_end_of_buffer_error());
  if (num_blocks > reader.len()) return Err(IoError::unexpected_eof());
  const size_t header_len = data.len() - reader.len();
  OwnedBytes widths = data.slice({header_len, header_len + num_blocks});
  OwnedBytes blocks = data.slice({header_len + num_blocks, data.len()});
  return PositionReader(std::move(widths), std::move(blocks));
}

uint64_t PositionReader::max_num_positions() const {
  return uint64_t{widths_.len()} * COMPRESSION_BLOCK_SIZE + blocks_.len();
}

IoResult PositionReader::locate_block(uint64_t block_index) {
  const uint64_t num_full_blocks = widths_.len();
  if (block_index > num_full_blocks) {
    return Err(IoError::invalid_data("position offset beyond the term's positions"));
  }
  // Start from the block located last (or the first block), then step over
  // whole blocks by their widths, forward or backward.
  uint64_t block = 0;
  uint64_t byte_offset = 0;
  if (located_block_ != UINT64_MAX) {
    block = located_block_;
    byte_offset = located_block_byte_offset_;
  }
  for (; block < block_index; ++block) {
    const uint8_t width = widths_[block];
    if (width > block_codec::MAX_NUM_BITS) return Err(block_codec::invalid_bit_width_error(width));
    byte_offset += block_codec::compressed_block_size(width);
  }
  for (; block > block_index; --block) {
    const uint8_t width = widths_[block - 1];
    if (width > block_codec::MAX_NUM_BITS) return Err(block_codec::invalid_bit_width_error(width));
    byte_offset -= block_codec::compressed_block_size(width);
  }
  if (byte_offset > blocks_.len()) return Err(IoError::unexpected_eof());
  located_block_ = block_index;
  located_block_byte_offset_ = byte_offset;
  return Ok();
}

IoResult PositionReader::load_block(uint64_t block_index) {
  MORVANE_TRY(locate_block(block_index));
  std::span<const uint8_t> bytes = blocks_.as_slice().subspan(located_block_byte_offset_);
  loaded_block_ = UINT64_MAX;
  if (block_index < widths_.len()) {
    MORVANE_TRY(decoder_.uncompress_block_unsorted(bytes, widths_[block_index]));
    loaded_len_ = COMPRESSION_BLOCK_SIZE;
  } else {
    // The tail: VInt deltas of at most 5 bytes (32-bit values) up to the end.
    std::span<uint32_t, COMPRESSION_BLOCK_SIZE> out = decoder_.output_mut();
    const uint8_t* pos = bytes.data();
    const uint8_t* const end = pos + bytes.size();
    uint32_t len = 0;
    while (pos != end && len < COMPRESSION_BLOCK_SIZE) {
      pos = decode_vint(pos, end, out[len++]);
      if (pos == nullptr) [[unlikely]]
        return Err(vint_end_of_buffer_error());
    }
    loaded_len_ = len;
  }
  loaded_block_ = block_index;
  return Ok();
}

IoResult PositionReader::read(uint64_t offset, std::span<uint32_t> output) {
  size_t written = 0;
  while (written < output.size()) {
    const uint64_t at = offset + written;
    const uint64_t block_index = at / COMPRESSION_BLOCK_SIZE;
    const uint32_t in_block = static_cast<uint32_t>(at % COMPRESSION_BLOCK_SIZE);
    const size_t wanted = output.size() - written;
    if (block_index != loaded_block_) {
      // A few values of a full block that is not decoded (the usual read of
      // a frequent term's positions in one document) are taken from the
      // packed bytes; the decoded block stays as it is.
      if (block_index < widths_.len() && wanted <= RANGE_READ_MAX_LEN &&
          in_block + wanted <= COMPRESSION_BLOCK_SIZE) {
        MORVANE_TRY(locate_block(block_index));
        return block_codec::unpack_unsorted_range(
            blocks_.as_slice().subspan(located_block_byte_offset_), widths_[block_index],
            in_block, output.subspan(written));
      }
      MORVANE_TRY(load_block(block_index));
    }
    if (in_block >= loaded_len_) {
      return Err(IoError::invalid_data("position offset beyond the term's positions"));
    }
    const size_t count = std::min<size_t>(loaded_len_ - in_block, wanted);
    for (size_t i = 0; i < count; ++i) output[written + i] = decoder_.output(in_block + i);
    written += count;
  }
  return Ok();
}

}  // namespace morvane::postings
