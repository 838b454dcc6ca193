// The byte layout of a columnar (.fast) file, shared by its writer, reader
// and merger. All integers little-endian.
//
//   columns area       every column's bytes, one after the other, in key order
//   column dictionary  a RangeSSTable: column key -> byte range of the column
//                      (offsets from the start of the file)
//   u64                length of the column dictionary
//   u32                number of rows
//   u32                format version (2; 1 and 2 are read)
//   u32                magic 1115123970 (bytes 02 71 77 42)
//
// Column key: the name's bytes, 0x00, the ColumnType code. Names holding a
// 0x00 byte are never written.
//
// Bytes of one column:
//   u64-based and IpAddr  column index, column values, u32 index length
//   Bytes and Str         dictionary (VoidSSTable of the distinct values),
//                         ordinal column as a u64-based column, u32
//                         dictionary length
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "morvane/columnar/column_type.h"

namespace morvane::columnar {

inline constexpr uint32_t COLUMNAR_MAGIC = 1115123970;
inline constexpr uint32_t CURRENT_VERSION = 2;
inline constexpr size_t COLUMNAR_FOOTER_LEN = 20;

inline std::vector<uint8_t> column_key(std::string_view name, ColumnType type) {
  std::vector<uint8_t> key(name.begin(), name.end());
  key.push_back(0);
  key.push_back(column_type_code(type));
  return key;
}

inline bool name_is_writable(std::string_view name) {
  return name.find('\0') == std::string_view::npos;
}

}  // namespace morvane::columnar
