// Writing and opening u64 value lists: the codec is chosen per list by
// estimating the size of each candidate codec in one pass over the values.
//
// Byte layout: one codec-type byte (CodecType), then that codec's data.
// Value columns are written with VALUE_CODECS; the start offsets of
// multi-valued column indexes with START_OFFSET_CODECS.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "morvane/column_values/codec_type.h"
#include "morvane/column_values/column_values.h"
#include "morvane/column_values/iterable.h"
#include "morvane/common/io_error.h"
#include "morvane/common/owned_bytes.h"
#include "morvane/common/result.h"
#include "morvane/common/write.h"

namespace morvane::column_values {

inline constexpr std::array<CodecType, 2> VALUE_CODECS = {CodecType::Bitpacked,
                                                          CodecType::BlockwiseLinear};
inline constexpr std::array<CodecType, 2> START_OFFSET_CODECS = {CodecType::Bitpacked,
                                                                 CodecType::Linear};

using U64ColumnValues = std::shared_ptr<const ColumnValues<uint64_t>>;

// Writes `values` (read twice) with the codec of `codec_types` whose estimate
// is smallest, the earlier one on ties. Requires: at most 2^32 - 1 values.
// Failures: the writer's; InvalidData "No available applicable codec." when
// no codec of the list can encode the values.
IoResult serialize_u64_based_column_values(const Iterable<uint64_t>& values,
                                           std::span<const CodecType> codec_types,
                                           Write& output);
IoResult serialize_u64_based_column_values(std::span<const uint64_t> values,
                                           std::span<const CodecType> codec_types,
                                           Write& output);

// Opens a list written by serialize_u64_based_column_values; the result views
// `bytes` (no copy). Failures: empty input or a codec byte of 3 or more:
// InvalidData "Failed to read codec type"; the codec's own errors.
Result<U64ColumnValues, IoError> load_u64_based_column_values(OwnedBytes bytes);

}  // namespace morvane::column_values
