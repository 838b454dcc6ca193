// CompositeFile: the reader of a composite file (layout in
// composite_write.h): the sections as sub-slices of the file, found by
// (field, index).
//
// Opening reads only the last 4 bytes and the table; sections are views of
// the same file, never copies. Immutable once opened, so it may be shared
// between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "morvane/common/byte_range.h"
#include "morvane/common/file_slice.h"
#include "morvane/common/io_error.h"
#include "morvane/common/result.h"
#include "morvane/directory/section_addr.h"

namespace morvane {

class CompositeFile {
 public:
  // Parses the table at the end of `file` (a footer-free payload). Failures,
  // never reading outside `file`:
  //   shorter than 4 bytes, or a table length beyond the file: UnexpectedEof;
  //   a table cut short: "failed to fill whole buffer" or "Reach end of
  //   buffer while reading VInt";
  //   sections starting past the table, or a repeated section: InvalidData.
  static Result<CompositeFile, IoError> open(const FileSlice& file);

  // A composite file without sections, built without any file.
  static CompositeFile empty();

  // Section (field, 0), or nothing when it was not written.
  std::optional<FileSlice> open_read(uint32_t field) const { return open_section(field, 0); }
  // Section (field, idx), or nothing when it was not written.
  std::optional<FileSlice> open_section(uint32_t field, uint64_t idx) const;

  size_t num_sections() const { return offsets_.size(); }
  // Every section with its byte range in the file, in table (= start) order.
  const std::vector<std::pair<SectionAddr, ByteRange>>& sections() const { return sections_; }

 private:
  CompositeFile(FileSlice data, std::vector<std::pair<SectionAddr, ByteRange>> sections,
                std::unordered_map<SectionAddr, ByteRange, SectionAddrHash> offsets)
      : data_(std::move(data)), sections_(std::move(sections)), offsets_(std::move(offsets)) {}

  // The file up to the start of the table.
  FileSlice data_;
  std::vector<std::pair<SectionAddr, ByteRange>> sections_;
  std::unordered_map<SectionAddr, ByteRange, SectionAddrHash> offsets_;
};

}  // namespace morvane
