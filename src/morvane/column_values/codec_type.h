// CodecType and ColumnCodecEstimator: the u64 codecs a value list may be
// written with, and the one-pass size estimators the writer chooses by.
//
// A u64 value list on disk is one codec-type byte followed by that codec's
// data (layouts in bitpacked_codec.h, linear_codec.h,
// blockwise_linear_codec.h).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "morvane/column_values/column_stats.h"
#include "morvane/column_values/iterable.h"
#include "morvane/common/result.h"
#include "morvane/common/write.h"

namespace morvane::column_values {

enum class CodecType : uint8_t {
  Bitpacked = 0,
  Linear = 1,
  BlockwiseLinear = 2,
};

// The codec of a stored type byte; nothing for an unknown byte.
std::optional<CodecType> codec_type_from_code(uint8_t code);

// Estimates the size of one codec in a single pass, then writes it.
// Protocol: collect_batch() (or collect()) every value in order, finalize()
// once, then estimate() and possibly serialize(). Holds at most one block of
// 512 values.
class ColumnCodecEstimator {
 public:
  virtual ~ColumnCodecEstimator() = default;
  // Takes the next values, in order.
  virtual void collect_batch(std::span<const uint64_t> values) = 0;
  void collect(uint64_t value) { collect_batch(std::span<const uint64_t>(&value, 1)); }
  virtual void finalize() = 0;
  // Bytes the codec's data would take (without the codec-type byte); nothing
  // when the codec cannot encode this list.
  virtual std::optional<uint64_t> estimate(const ColumnStats& stats) const = 0;
  // Writes the statistics and the codec's data from a second pass over the
  // same values. Requires: estimate(stats) gave a value.
  virtual IoResult serialize(const ColumnStats& stats, const Iterable<uint64_t>& values,
                             Write& output) const = 0;
};

// A fresh estimator for `codec_type`.
std::unique_ptr<ColumnCodecEstimator> estimator(CodecType codec_type);

}  // namespace morvane::column_values
