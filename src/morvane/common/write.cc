/*
 * Default write_all: repeats write() on the unaccepted rest, failing on its error or on a
 * zero-byte write.
 */
#include "morvane/common/write.h"

namespace morvane {

IoResult Write::write_all(std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    MORVANE_ASSIGN_OR_RETURN(size_t written, write(bytes));
    if (written == 0) return Err(IoError(IoErrorKind::WriteZero, "failed to write whole buffer"));
    bytes = bytes.subspan(written);
  }
  return Ok();
}

}  // namespace morvane
