// Bitpacked codec (type byte 0): every value normalised to (value - min) / gcd
// and bit-packed with one width.
//
// Byte layout (after the type byte): ColumnStats, then a bit stream of
// num_rows entries of width w = width_for_amplitude((max - min) / gcd).
// Value k reads back as min + gcd * entry_k.
#pragma once

#include <memory>

#include "morvane/column_values/codec_type.h"
#include "morvane/common/owned_bytes.h"

namespace morvane::column_values {

class BitpackedCodecEstimator final : public ColumnCodecEstimator {
 public:
  void collect_batch(std::span<const uint64_t>) override {}
  void finalize() override {}
  // num_bytes(stats) + ceil(num_rows * w / 8); always available.
  std::optional<uint64_t> estimate(const ColumnStats& stats) const override;
  IoResult serialize(const ColumnStats& stats, const Iterable<uint64_t>& values,
                     Write& output) const override;
};

struct BitpackedCodec {
  // Opens the codec's data (after the type byte). Failures: the statistics'
  // errors; a bit stream shorter than num_rows entries: "failed to fill whole
  // buffer".
  static Result<std::shared_ptr<const ColumnValues<uint64_t>>, IoError> load(OwnedBytes bytes);
};

}  // namespace morvane::column_values
