/*
 * Writes and reads the string encoding, a VInt byte length followed by the raw bytes; only the
 * reading side checks that those bytes are UTF-8.
 */
#include "morvane/common/binary_serializable.h"

#include "morvane/common/utf8.h"

namespace morvane {

IoResult serialize_str(std::string_view text, Write& writer) {
  MORVANE_TRY(VInt{text.size()}.serialize(writer));
  return writer.write_all(text);
}

Result<std::string, IoError> BinarySerializable<std::string>::deserialize(ByteReader& reader) {
  MORVANE_ASSIGN_OR_RETURN(uint64_t len, VInt::deserialize_u64(reader));
  // The length is checked against the remaining input before any copy, so a damaged length cannot
  // cause a large allocation.
  MORVANE_ASSIGN_OR_RETURN(std::span<const uint8_t> bytes, reader.read_exact(len));
  if (!is_valid_utf8(bytes)) {
    return Err(IoError::invalid_data("stream did not contain valid UTF-8"));
  }
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace morvane
