// Writers of the optional index: the set of rows of a segment that have a
// value, in blocks of 65536 rows.
//
// Byte layout (integers little-endian):
//   VInt          number of rows covered
//   block data    the data of each non-empty block, in block order
//                 (sparse: u16 offsets; dense: see dense_block.h)
//   4 x n         block records: u16 block number, u16 (present rows - 1)
//   u16           n, the number of non-empty blocks
#pragma once

#include <cstdint>
#include <span>

#include "morvane/column_index/block_layout.h"
#include "morvane/column_values/iterable.h"
#include "morvane/common/write.h"

namespace morvane::column_index {

// Writes one block's data, sparse below 5120 offsets and dense from there.
// Requires: `offsets` strictly increasing.
IoResult serialize_optional_index_block(std::span<const uint16_t> offsets, Write& out);

// Writes the optional index of `num_rows` rows whose present rows are
// `present_rows`. Requires: present rows strictly increasing and below
// num_rows (a violation stops the program).
IoResult serialize_optional_index(RowId num_rows,
                                  const column_values::Iterable<RowId>& present_rows,
                                  Write& out);

}  // namespace morvane::column_index
