// PositionReader: reads the token positions of one term (layout in
// position_serializer.h) by position offset: the n-th position delta of the
// term, counting over all its documents.
//
// It keeps the byte offset of the block it found last and moves from there
// to the block of the wanted offset, forward or backward, stepping over
// full blocks by their widths (the tail is decoded by VInts). A few values
// of a full block are read straight from its packed bytes; more are read
// from the whole block, decoded once and kept. Every read is checked
// against the term's bytes. Single owner.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "morvane/block_codec/block_codec.h"
#include "morvane/common/io_error.h"
#include "morvane/common/owned_bytes.h"
#include "morvane/common/result.h"
#include "morvane/common/write.h"

namespace morvane::postings {

class PositionReader {
 public:
  // Opens a term's positions range. Failures: a damaged block count, or
  // fewer width bytes than blocks.
  static Result<PositionReader, IoError> open(OwnedBytes data);

  // An upper bound on the number of position deltas of the term, from its
  // length alone (each tail VInt takes at least one byte).
  uint64_t max_num_positions() const;

  // Fills `output` with the deltas starting at `offset`. Failures: damaged
  // blocks, or an offset past the stored deltas.
  IoResult read(uint64_t offset, std::span<uint32_t> output);

 private:
  PositionReader(OwnedBytes widths, OwnedBytes blocks)
      : widths_(std::move(widths)), blocks_(std::move(blocks)) {}
  // Finds the byte offset of block `block_index` (widths_.len() is the
  // tail) from the block located last.
  IoResult locate_block(uint64_t block_index);
  // Locates and decodes block `block_index`.
  IoResult load_block(uint64_t block_index);

  OwnedBytes widths_;  // one byte per full block
  OwnedBytes blocks_;  // the full blocks, then the VInt tail
  block_codec::BlockDecoder decoder_;
  // Block currently decoded (widths_.len() is the tail; UINT64_MAX: none)
  // and its number of values.
  uint64_t loaded_block_ = UINT64_MAX;
  uint32_t loaded_len_ = 0;
  // Block whose byte offset was found last (UINT64_MAX: none), and that
  // offset: where the next search for a block starts.
  uint64_t located_block_ = UINT64_MAX;
  uint64_t located_block_byte_offset_ = 0;
};

}  // namespace morvane::postings
