/*
 * Collects one term's position deltas, bit-packing each full block of COMPRESSION_BLOCK_SIZE
 * values as it fills and keeping its width; close_term adds the leftover deltas as VInts, writes
 * the count, the widths and the bytes, then empties the buffers for the next term.
 */
#include "morvane/postings/position_serializer.h"

#include "morvane/common/check.h"
#include "morvane/common/vint.h"

namespace morvane::postings {

void PositionSerializer::write_all(std::span<const uint32_t> position_deltas) {
  for (uint32_t delta : position_deltas) {
    block_[block_len_++] = delta;
    // A block can hold deltas of several documents, since block_len_ carries over from one call to
    // the next.
    if (block_len_ == block_codec::COMPRESSION_BLOCK_SIZE) flush_block();
  }
}

void PositionSerializer::append_encoded_tail(std::span<const uint8_t> vints) {
  MORVANE_CHECK(block_len_ == 0 && bit_widths_.empty(),
                "assertion failed: encoded positions only in a term of no other positions");
  positions_buffer_.insert(positions_buffer_.end(), vints.begin(), vints.end());
}

void PositionSerializer::flush_block() {
  auto [num_bits, bytes] = block_encoder_.compress_block_unsorted(block_);
  bit_widths_.push_back(num_bits);
  positions_buffer_.insert(positions_buffer_.end(), bytes.begin(), bytes.end());
  block_len_ = 0;
}

IoResult PositionSerializer::close_term(Write& output) {
  // The tail goes after the packed blocks in the same buffer, the order in which the reader meets
  // them.
  for (size_t i = 0; i < block_len_; ++i) write_vint_u32(block_[i], positions_buffer_);
  block_len_ = 0;
  header_.clear();
  VInt::serialize_into_vec(bit_widths_.size(), header_);
  MORVANE_TRY(output.write_all(header_));
  MORVANE_TRY(output.write_all(bit_widths_));
  MORVANE_TRY(output.write_all(positions_buffer_));
  bit_widths_.clear();
  positions_buffer_.clear();
  return Ok();
}

}  // namespace morvane::postings
