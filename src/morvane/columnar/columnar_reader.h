// ColumnarReader: an opened columnar file (layout in columnar_format.h): its
// row count and its column dictionary, from which columns are found by name.
//
// Opening reads the footer and the column dictionary's index only; columns
// are read when their handles are opened. Immutable; copies share the file
// and may be used from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "morvane/columnar/dynamic_column_handle.h"
#include "morvane/common/file_slice.h"
#include "morvane/common/io_error.h"
#include "morvane/common/result.h"
#include "morvane/common/row_id.h"
#include "morvane/sstable/dictionary.h"

namespace morvane::columnar {

class ColumnarReader {
 public:
  // Failures: fewer than 20 bytes: "failed to fill whole buffer"; a wrong
  // magic or a version other than 1 and 2, or a dictionary length beyond
  // the file: InvalidData "Invalid data"; the column dictionary's errors.
  static Result<ColumnarReader, IoError> open(const FileSlice& file);

  RowId num_rows() const { return num_rows_; }
  uint32_t format_version() const { return format_version_; }

  // Every (column name, handle) pair, in key order. Failures: damaged
  // dictionary entries (see read_columns).
  Result<std::vector<std::pair<std::string, DynamicColumnHandle>>, IoError> list_columns() const;

  // The handles of every column named `name`, in type-code order (none when
  // there is no such column). Failures: a type code above 7: InvalidData
  // "Unknown column code `<code>`"; an empty key: InvalidData "Empty column
  // name."; a byte range outside the columns area: InvalidData "Invalid
  // data"; the dictionary's errors.
  Result<std::vector<DynamicColumnHandle>, IoError> read_columns(std::string_view name) const;

 private:
  ColumnarReader(FileSlice column_data, sstable::Dictionary<sstable::RangeSSTable> dictionary,
                 RowId num_rows, uint32_t format_version)
      : column_data_(std::move(column_data)), column_dictionary_(std::move(dictionary)),
        num_rows_(num_rows), format_version_(format_version) {}

  template <class Stream>
  Result<std::vector<std::pair<std::string, DynamicColumnHandle>>, IoError> collect(
      Stream stream) const;

  FileSlice column_data_;
  sstable::Dictionary<sstable::RangeSSTable> column_dictionary_;
  RowId num_rows_;
  uint32_t format_version_;
};

}  // namespace morvane::columnar
