/*
 * Writes the optional index: a VInt row count, then each non-empty block's data in block order,
 * then a 4-byte record per such block and a u16 record count. Present rows arrive through a
 * callback and are buffered as in-block offsets until the block number changes. The block is then
 * written, and its record is appended to an in-memory list that goes out only after all block
 * data.
 */
#include "morvane/column_index/optional_index_writer.h"

#include <optional>
#include <vector>

#include "morvane/column_index/dense_block.h"
#include "morvane/column_index/sparse_block.h"
#include "morvane/common/check.h"
#include "morvane/common/vint.h"

namespace morvane::column_index {

namespace {

struct BlockRecord {
  uint16_t block_id;
  uint32_t num_non_null_rows;
};

// Stores the count minus one so that a full block of 65536 rows fits in a u16; empty blocks never
// get a record, so the count is at least 1.
void append_record(const BlockRecord& record, std::vector<uint8_t>& out) {
  MORVANE_CHECK(record.num_non_null_rows > 0,
                "assertion failed: self.num_non_null_rows > 0");
  uint8_t bytes[BLOCK_RECORD_NUM_BYTES];
  store_u16_le(bytes, record.block_id);
  store_u16_le(bytes + 2, static_cast<uint16_t>(record.num_non_null_rows - 1));
  out.insert(out.end(), bytes, bytes + BLOCK_RECORD_NUM_BYTES);
}

}  // namespace

IoResult serialize_optional_index_block(std::span<const uint16_t> offsets, Write& out) {
  if (is_dense_block(static_cast<uint32_t>(offsets.size()))) {
    return serialize_dense_codec(offsets, out);
  }
  return serialize_sparse_codec(offsets, out);
}

IoResult serialize_optional_index(RowId num_rows,
                                  const column_values::Iterable<RowId>& present_rows,
                                  Write& out) {
  MORVANE_TRY(VInt{num_rows}.serialize(out));

  std::vector<uint8_t> records;
  std::vector<uint16_t> offsets;
  offsets.reserve(DENSE_BLOCK_THRESHOLD);
  uint32_t current_block = 0;
  std::optional<RowId> previous_row;
  IoResult status;

  // Rows arrive through a callback, so a write failure is remembered and the
  // remaining rows are skipped.
  auto flush_block = [&]() {
    if (offsets.empty() || !status) return;
    status = serialize_optional_index_block(offsets, out);
    append_record({static_cast<uint16_t>(current_block), static_cast<uint32_t>(offsets.size())},
                  records);
    offsets.clear();
  };
  present_rows.for_each([&](RowId row) {
    MORVANE_CHECK(row < num_rows, "assertion failed: present row below the row count");
    // Strictly increasing rows give non-decreasing block numbers, so the records come out in the
    // order open requires.
    MORVANE_CHECK(!previous_row || row > *previous_row,
                  "assertion failed: present rows are strictly increasing");
    previous_row = row;
    const uint32_t block = row / ELEMENTS_PER_BLOCK;
    if (block != current_block) {
      flush_block();
      current_block = block;
    }
    offsets.push_back(static_cast<uint16_t>(row % ELEMENTS_PER_BLOCK));
  });
  // The last block has no later row to trigger its flush.
  flush_block();
  // A write failure from inside the callback is returned here, before any record is written.
  MORVANE_TRY(std::move(status));

  const size_t num_records = records.size() / BLOCK_RECORD_NUM_BYTES;
  // Only reachable with every block of a 2^32-row segment non-empty.
  MORVANE_CHECK(num_records <= UINT16_MAX, "assertion failed: block count fits in u16");
  uint8_t count_bytes[2];
  store_u16_le(count_bytes, static_cast<uint16_t>(num_records));
  records.insert(records.end(), count_bytes, count_bytes + 2);
  return out.write_all(std::span<const uint8_t>(records));
}

}  // namespace morvane::column_index
