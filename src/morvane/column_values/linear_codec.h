// Linear codec (type byte 1): one line for the whole list, fitted to its first
// 512 values, plus bit-packed residuals. Suits lists that grow steadily, such
// as the start offsets of multi-valued column indexes.
//
// Byte layout (after the type byte): ColumnStats; VInt slope; VInt intercept;
// one byte, the width w (0 to 56 or 64); a bit stream of num_rows residuals of
// width w. Value k reads back as intercept + lin(k) + residual_k (wrapping);
// min and gcd of the statistics play no part in decoding.
#pragma once

#include <memory>
#include <vector>

#include "morvane/column_values/codec_type.h"
#include "morvane/column_values/line.h"
#include "morvane/common/owned_bytes.h"

namespace morvane::column_values {

class LinearCodecEstimator final : public ColumnCodecEstimator {
 public:
  LinearCodecEstimator() { block_.reserve(LINE_ESTIMATION_BLOCK_LEN); }
  void collect_batch(std::span<const uint64_t> values) override;
  void finalize() override;
  // Nothing with fewer than 512 values (no line was fitted).
  std::optional<uint64_t> estimate(const ColumnStats& stats) const override;
  IoResult serialize(const ColumnStats& stats, const Iterable<uint64_t>& values,
                     Write& output) const override;

 private:
  static constexpr size_t LINE_ESTIMATION_BLOCK_LEN = 512;
  static constexpr uint64_t OFFSET = (uint64_t{1} << 63) - 1;

  void collect_one(uint64_t value);
  void collect_after_line(uint64_t value);

  std::vector<uint64_t> block_;
  std::optional<Line> line_;
  RowId num_rows_ = 0;
  uint64_t min_deviation_ = UINT64_MAX;
  uint64_t max_deviation_ = 0;
};

struct LinearCodec {
  // Opens the codec's data (after the type byte). Failures: the statistics'
  // and line's errors; a missing width byte or a short bit stream: "failed to
  // fill whole buffer"; a width of 57 to 63 or above 64: InvalidData
  // "assertion failed: num_bits <= 7 * 8 || num_bits == 64".
  static Result<std::shared_ptr<const ColumnValues<uint64_t>>, IoError> load(OwnedBytes bytes);
};

}  // namespace morvane::column_values
