/*
 * Serializes a composite-file section key as four fixed field-id bytes followed by idx as a VInt,
 * so the encoded size grows with idx.
 */
#include "morvane/directory/section_addr.h"

#include <fmt/format.h>

#include "morvane/common/binary_serializable.h"
#include "morvane/common/vint.h"

namespace morvane {

IoResult SectionAddr::serialize(Write& writer) const {
  MORVANE_TRY(binary_serialize<uint32_t>(field, writer));
  return VInt{idx}.serialize(writer);
}

Result<SectionAddr, IoError> SectionAddr::deserialize(ByteReader& reader) {
  SectionAddr addr;
  MORVANE_ASSIGN_OR_RETURN(addr.field, reader.read_u32_le());
  MORVANE_ASSIGN_OR_RETURN(addr.idx, VInt::deserialize_u64(reader));
  return addr;
}

// Mirrors serialize: four field-id bytes plus the VInt length of idx.
size_t SectionAddr::num_bytes() const { return 4 + VInt::len_of(idx); }

std::string SectionAddr::debug_string() const {
  return fmt::format("SectionAddr {{ field: {}, idx: {} }}", field, idx);
}

}  // namespace morvane
