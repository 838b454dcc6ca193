// DynamicColumnHandle: one column of a columnar file before it is opened:
// its type, the slice of its bytes and the file's format version. Cheap to
// copy; opening reads and checks only the column's own bytes.
#pragma once

#include <cstdint>
#include <optional>

#include "morvane/columnar/column_type.h"
#include "morvane/common/file_slice.h"
#include "morvane/common/io_error.h"
#include "morvane/common/result.h"

namespace morvane::columnar {

class DynamicColumn;
template <class T>
class Column;

class DynamicColumnHandle {
 public:
  DynamicColumnHandle(FileSlice file_slice, ColumnType column_type, uint32_t format_version)
      : file_slice_(std::move(file_slice)), column_type_(column_type),
        format_version_(format_version) {}

  ColumnType column_type() const { return column_type_; }
  const FileSlice& file_slice() const { return file_slice_; }
  uint32_t format_version() const { return format_version_; }
  size_t num_bytes() const { return file_slice_.len(); }

  // Opens the column as its own type. Failures: damaged column bytes.
  Result<DynamicColumn, IoError> open() const;

  // Opens the column as u64 values: numerical, bool and date-time columns
  // as their stored (order-preserving) u64, Bytes and Str columns as their
  // ordinal column; nothing for IpAddr. Failures: damaged column bytes.
  Result<std::optional<Column<uint64_t>>, IoError> open_u64_lenient() const;

 private:
  FileSlice file_slice_;
  ColumnType column_type_;
  uint32_t format_version_;
};

}  // namespace morvane::columnar
