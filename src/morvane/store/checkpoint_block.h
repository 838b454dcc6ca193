// CheckpointBlock: a run of at most 8 consecutive checkpoints, the unit the
// skip index layers are made of.
//
// Byte layout (every value a VInt):
//   number of checkpoints n (1 to 8)
//   doc start of the first checkpoint
//   byte start of the first checkpoint
//   n times: number of documents (doc end - doc start),
//            number of bytes (byte end - byte start)
// Each checkpoint starts where the previous one ends, so only the first
// start is stored. Value type; single owner.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <vector>

#include "morvane/common/byte_reader.h"
#include "morvane/common/io_error.h"
#include "morvane/common/result.h"
#include "morvane/store/checkpoint.h"

namespace morvane::store {

class CheckpointBlock {
 public:
  static constexpr size_t MAX_CHECKPOINTS = 8;

  // Appends the encoding of `checkpoints` to `out`. Requires: 1 to 8
  // checkpoints, each following the previous one.
  static void serialize(std::span<const Checkpoint> checkpoints, std::vector<uint8_t>& out);

  // Reads one block and advances `reader` past it. Damaged input gives
  // InvalidData errors: a count of 0 or above 8, a doc id beyond 32 bits,
  // a byte offset beyond 64 bits, or a VInt cut short or longer than 10
  // bytes.
  static Result<CheckpointBlock, IoError> deserialize(ByteReader& reader);

  std::span<const Checkpoint> checkpoints() const { return {checkpoints_.data(), len_}; }

 private:
  std::array<Checkpoint, MAX_CHECKPOINTS> checkpoints_{};
  size_t len_ = 0;
};

}  // namespace morvane::store
