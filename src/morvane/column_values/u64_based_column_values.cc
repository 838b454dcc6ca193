/*
 * Picks, for each u64 list, the candidate codec with the smallest size estimate, writes a one-byte
 * codec tag followed by that codec's encoding, and reopens lists by dispatching on the tag. Values
 * are read twice: one batched pass feeds a StatsCollector and every estimator, then the chosen
 * codec serializes from the values again. The tag written is the CodecType's numeric value and is
 * read back through codec_type_from_code, so the two must agree: 0 bitpacked, 1 linear, 2
 * blockwise linear.
 */
#include "morvane/column_values/u64_based_column_values.h"

#include <vector>

#include "morvane/column_values/bitpacked_codec.h"
#include "morvane/column_values/blockwise_linear_codec.h"
#include "morvane/column_values/column_stats.h"
#include "morvane/column_values/linear_codec.h"

namespace morvane::column_values {

// Any byte other than 0, 1 or 2 yields nullopt, which load reports as an unreadable codec type.
std::optional<CodecType> codec_type_from_code(uint8_t code) {
  switch (code) {
    case 0:
      return CodecType::Bitpacked;
    case 1:
      return CodecType::Linear;
    case 2:
      return CodecType::BlockwiseLinear;
    default:
      return std::nullopt;
  }
}

// Each call returns a fresh estimator with its own state.
std::unique_ptr<ColumnCodecEstimator> estimator(CodecType codec_type) {
  switch (codec_type) {
    case CodecType::Bitpacked:
      return std::make_unique<BitpackedCodecEstimator>();
    case CodecType::Linear:
      return std::make_unique<LinearCodecEstimator>();
    case CodecType::BlockwiseLinear:
      return std::make_unique<BlockwiseLinearEstimator>();
  }
  MORVANE_CHECK(false, "assertion failed: unknown codec type");
  return nullptr;
}

IoResult serialize_u64_based_column_values(const Iterable<uint64_t>& values,
                                           std::span<const CodecType> codec_types,
                                           Write& output) {
  std::vector<std::unique_ptr<ColumnCodecEstimator>> estimators;
  estimators.reserve(codec_types.size());
  // Estimators are built in list order, so estimators[i] pairs with codec_types[i].
  for (const CodecType codec_type : codec_types) estimators.push_back(estimator(codec_type));

  StatsCollector stats_collector;
  // The stats and every estimator see the same batches in this single pass.
  values.for_each_batch([&](std::span<const uint64_t> batch) {
    stats_collector.collect_batch(batch);
    for (auto& codec_estimator : estimators) codec_estimator->collect_batch(batch);
  });
  const ColumnStats stats = stats_collector.stats();

  const ColumnCodecEstimator* best = nullptr;
  CodecType best_type = CodecType::Bitpacked;
  uint64_t best_estimate = 0;
  for (size_t i = 0; i < estimators.size(); ++i) {
    estimators[i]->finalize();
    const std::optional<uint64_t> estimate = estimators[i]->estimate(stats);
    // nullopt means this codec declines these values; the tests show Linear declining a
    // three-value list.
    if (!estimate) continue;
    // Strict less-than keeps the earlier codec of the list on equal estimates.
    if (best == nullptr || *estimate < best_estimate) {
      best = estimators[i].get();
      best_type = codec_types[i];
      best_estimate = *estimate;
    }
  }
  if (best == nullptr) return Err(IoError::invalid_data("No available applicable codec."));

  const uint8_t codec_byte[1] = {static_cast<uint8_t>(best_type)};
  MORVANE_TRY(output.write_all(std::span<const uint8_t>(codec_byte)));
  return best->serialize(stats, values, output);
}

IoResult serialize_u64_based_column_values(std::span<const uint64_t> values,
                                           std::span<const CodecType> codec_types,
                                           Write& output) {
  return serialize_u64_based_column_values(SpanIterable<uint64_t>(values), codec_types, output);
}

Result<U64ColumnValues, IoError> load_u64_based_column_values(OwnedBytes bytes) {
  const std::optional<CodecType> codec_type =
      bytes.is_empty() ? std::nullopt : codec_type_from_code(bytes[0]);
  if (!codec_type) return Err(IoError::invalid_data("Failed to read codec type"));
  // The tag is skipped, so each codec's loader starts at its own data.
  bytes.advance(1);
  switch (*codec_type) {
    case CodecType::Bitpacked:
      return BitpackedCodec::load(std::move(bytes));
    case CodecType::Linear:
      return LinearCodec::load(std::move(bytes));
    case CodecType::BlockwiseLinear:
      return BlockwiseLinearCodec::load(std::move(bytes));
  }
  return Err(IoError::invalid_data("Failed to read codec type"));
}

}  // namespace morvane::column_values
