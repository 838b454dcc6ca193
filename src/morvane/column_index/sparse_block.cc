/*
 * Writes a sparse block as one little-endian u16 per offset, checking that the offsets strictly
 * increase.
 */
#include "morvane/column_index/sparse_block.h"

#include <vector>

#include "morvane/common/check.h"

namespace morvane::column_index {

IoResult serialize_sparse_codec(std::span<const uint16_t> offsets, Write& out) {
  std::vector<uint8_t> bytes(offsets.size() * 2);
  for (size_t i = 0; i < offsets.size(); ++i) {
    // Equal neighbours fail too, so a written block holds no duplicate offset.
    MORVANE_CHECK(i == 0 || offsets[i] > offsets[i - 1],
                  "assertion failed: block offsets are strictly increasing");
    store_u16_le(bytes.data() + 2 * i, offsets[i]);
  }
  return out.write_all(std::span<const uint8_t>(bytes));
}

}  // namespace morvane::column_index
