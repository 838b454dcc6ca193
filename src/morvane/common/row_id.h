// RowId and RowIdRange: positions in a column's value list (or rows of a
// columnar file), and half-open ranges of them. Shared by the bit unpacker's
// range filter, column values, column indexes and the columnar file.
// Plain value types.
#pragma once

#include <cstdint>

namespace morvane {

// A position in a value list, or a row (unsigned 32-bit).
using RowId = uint32_t;

// A half-open range [start, end) of positions.
struct RowIdRange {
  RowId start = 0;
  RowId end = 0;
};

}  // namespace morvane
