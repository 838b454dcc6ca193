// StoreFooter: the fixed 28-byte record at the end of a document store's
// payload (before the file footer every segment file gets).
//
// Byte layout:
//   4 bytes   u32 LE  store format version (DOC_STORE_VERSION; 1 is still read)
//   8 bytes   u64 LE  offset: length of the data section, where the skip
//                     index starts
//   1 byte            compressor id (compressors.h)
//   15 bytes          zero, reserved
// Plain value type.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "morvane/common/io_error.h"
#include "morvane/common/result.h"

namespace morvane::store {

// The store format version written by this library. Version 1 stores differ
// only in how the document decoder reads dates.
inline constexpr uint32_t DOC_STORE_VERSION = 2;

struct StoreFooter {
  static constexpr size_t SIZE_IN_BYTES = 28;

  uint32_t doc_store_version = DOC_STORE_VERSION;
  uint64_t offset = 0;
  uint8_t compressor_id = 0;

  // Appends the 28 bytes to `out`.
  void serialize_into(std::vector<uint8_t>& out) const;

  // Reads the fields from exactly 28 bytes (reserved bytes are not checked).
  // Failure: a version other than 1 or 2 is InvalidData
  // "Invalid doc store version N".
  static Result<StoreFooter, IoError> deserialize(std::span<const uint8_t, SIZE_IN_BYTES> bytes);

  friend bool operator==(const StoreFooter&, const StoreFooter&) = default;
};

}  // namespace morvane::store
