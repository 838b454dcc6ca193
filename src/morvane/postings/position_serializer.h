// PositionSerializer: encodes the token positions of the terms of one field
// into the field's section of the ".pos" file.
//
// Positions of one term: every document's positions as deltas (the first of
// each document relative to 0), all documents in order, cut into blocks:
//   VInt      number k of full blocks of 128 deltas
//   k bytes   bit width of each full block
//   k blocks  128 deltas each, unsorted bit-packed (block_codec.h)
//   VInts     the remaining deltas (fewer than 128)
//
// Owned by a FieldSerializer; writes through the caller's writer, which must
// outlive it. Single-threaded.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "morvane/block_codec/block_codec.h"
#include "morvane/common/write.h"

namespace morvane::postings {

class PositionSerializer {
 public:
  // Appends the position deltas of one document of the current term.
  void write_all(std::span<const uint32_t> position_deltas);

  // Appends deltas already encoded as a position tail (VInts, as they follow
  // the block count of a term with fewer than 128 positions). Requires: the
  // current term has no other positions and keeps below 128 in all, so that
  // its stream is that tail alone.
  void append_encoded_tail(std::span<const uint8_t> vints);

  // Writes the current term's positions to `output` and starts afresh.
  // Failures: the writer's.
  IoResult close_term(Write& output);

 private:
  void flush_block();

  block_codec::BlockEncoder block_encoder_;
  std::array<uint32_t, block_codec::COMPRESSION_BLOCK_SIZE> block_{};
  size_t block_len_ = 0;
  std::vector<uint8_t> bit_widths_;
  std::vector<uint8_t> positions_buffer_;
  std::vector<uint8_t> header_;
};

}  // namespace morvane::postings
