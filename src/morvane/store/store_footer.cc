/*
 * Writes and reads the store footer at fixed little-endian positions: version at byte 0, data
 * section length at byte 4 and compressor id at byte 12.
 */
#include "morvane/store/store_footer.h"

#include <string>

#include "morvane/common/little_endian.h"

namespace morvane::store {

void StoreFooter::serialize_into(std::vector<uint8_t>& out) const {
  const size_t start = out.size();
  // Resizing with zeros leaves the 15 reserved bytes zero.
  out.resize(start + SIZE_IN_BYTES, 0);
  store_u32_le(out.data() + start, doc_store_version);
  store_u64_le(out.data() + start + 4, offset);
  out[start + 12] = compressor_id;
}

Result<StoreFooter, IoError> StoreFooter::deserialize(
    std::span<const uint8_t, SIZE_IN_BYTES> bytes) {
  StoreFooter footer;
  footer.doc_store_version = load_u32_le(bytes.data());
  // Only the version is checked here; the reader checks the offset and the compressor id when it
  // opens.
  if (footer.doc_store_version != 1 && footer.doc_store_version != 2) {
    return Err(IoError::invalid_data("Invalid doc store version " +
                                     std::to_string(footer.doc_store_version)));
  }
  footer.offset = load_u64_le(bytes.data() + 4);
  footer.compressor_id = bytes[12];
  return footer;
}

}  // namespace morvane::store
