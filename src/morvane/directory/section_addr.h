// SectionAddr: the key of one section of a composite file, a field id and an
// index (0 unless a field has several sections).
//
// Byte layout: field id, u32 little-endian; then idx as a VInt.
// Plain value type, hashable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "morvane/common/byte_reader.h"
#include "morvane/common/io_error.h"
#include "morvane/common/result.h"
#include "morvane/common/write.h"

namespace morvane {

struct SectionAddr {
  uint32_t field = 0;
  uint64_t idx = 0;

  IoResult serialize(Write& writer) const;
  // Failures: UnexpectedEof "failed to fill whole buffer" (field id cut
  // short), InvalidData "Reach end of buffer while reading VInt".
  static Result<SectionAddr, IoError> deserialize(ByteReader& reader);
  size_t num_bytes() const;

  // "SectionAddr { field: 3, idx: 0 }".
  std::string debug_string() const;

  friend bool operator==(const SectionAddr&, const SectionAddr&) = default;
};

struct SectionAddrHash {
  size_t operator()(const SectionAddr& addr) const {
    return std::hash<uint64_t>()(addr.idx * 0x9E3779B97F4A7C15ull ^ addr.field);
  }
};

}  // namespace morvane
