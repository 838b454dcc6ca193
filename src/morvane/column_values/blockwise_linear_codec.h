// Blockwise linear codec (type byte 2): one line per block of 512 values,
// fitted to the block's values normalised by min and gcd, plus bit-packed
// residuals. Suits lists whose trend changes along the column.
//
// Byte layout (after the type byte):
//   ColumnStats
//   one bit stream: the residuals of block 0, then block 1, ... (block b of
//     width w_b takes 64 * w_b bytes when full, so every block starts on a
//     byte boundary; block offsets are summed on opening, not stored)
//   per block: VInt slope, VInt intercept, one byte width
//   u32 LE: byte length of those block records
// Value k (block b = k / 512, i = k mod 512) reads back as
// min + gcd * (intercept_b + lin_b(i) + residual), wrapping.
#pragma once

#include <memory>
#include <vector>

#include "morvane/column_values/codec_type.h"
#include "morvane/common/owned_bytes.h"

namespace morvane::column_values {

inline constexpr size_t BLOCKWISE_BLOCK_LEN = 512;

class BlockwiseLinearEstimator final : public ColumnCodecEstimator {
 public:
  BlockwiseLinearEstimator() { block_.reserve(BLOCKWISE_BLOCK_LEN); }
  void collect_batch(std::span<const uint64_t> values) override;
  void finalize() override;
  // Estimated on the raw values, then reduced by floor(log2(gcd)) bits per
  // value when gcd >= 2 (serialization divides by the gcd). Always available.
  std::optional<uint64_t> estimate(const ColumnStats& stats) const override;
  IoResult serialize(const ColumnStats& stats, const Iterable<uint64_t>& values,
                     Write& output) const override;

 private:
  void flush_block();

  std::vector<uint64_t> block_;
  uint64_t metadata_bytes_ = 0;
  uint64_t data_bytes_ = 0;
};

struct BlockwiseLinearCodec {
  // Opens the codec's data (after the type byte). Failures: the statistics'
  // errors; records or bit stream that do not fit the bytes: "failed to fill
  // whole buffer"; a truncated record: "Reach end of buffer while reading
  // VInt"; a bad width: InvalidData "assertion failed: num_bits <= 7 * 8 ||
  // num_bits == 64".
  static Result<std::shared_ptr<const ColumnValues<uint64_t>>, IoError> load(OwnedBytes bytes);
};

}  // namespace morvane::column_values
