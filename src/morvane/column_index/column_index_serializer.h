// Writing and opening column indexes.
//
// Byte layout: one cardinality byte (0 full, 1 optional, 2 multivalued), then
//   full:         nothing
//   optional:     the optional index (optional_index_writer.h) of all rows
//   multivalued:  version 2: the optional index of the rows with values, the
//                 start offsets as a u64 value list, then u32 LE byte length
//                 of that optional index;
//                 version 1 (read only): the start offsets alone, one per row
//                 plus the final total.
#pragma once

#include <cstdint>

#include "morvane/column_index/column_index.h"
#include "morvane/column_index/serializable_column_index.h"
#include "morvane/common/io_error.h"
#include "morvane/common/owned_bytes.h"
#include "morvane/common/result.h"
#include "morvane/common/write.h"

namespace morvane::column_index {

// The columnar file format version, which decides the multivalued layout.
enum class FormatVersion : uint32_t {
  V1 = 1,
  V2 = 2,
};

// Writes `index` in the current (version 2) layout and returns the number of
// bytes written. Failures: the writer's and the start offsets' codec errors.
// Requires: row sources as documented in serializable_column_index.h.
Result<uint32_t, IoError> serialize_column_index(const SerializableColumnIndex& index, Write& out);

// Opens a column index; the result views `bytes`. Failures: no bytes:
// UnexpectedEof "Failed to deserialize column index. Empty buffer."; a
// cardinality byte above 2 or a version other than 1 and 2: InvalidData
// "Invalid data"; the errors of the
// optional index and of the start offsets; InvalidData for a multivalued
// index whose parts do not fit together.
Result<ColumnIndex, IoError> open_column_index(OwnedBytes bytes, FormatVersion version);

}  // namespace morvane::column_index
