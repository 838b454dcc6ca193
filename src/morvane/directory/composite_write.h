// CompositeWrite: writes a composite file, one section per (field, index)
// pair, laid out back to back and followed by a table that locates them.
//
// Byte layout:
//   sections      in the order they were started, each right after the
//                 previous one
//   table         VInt section count; then per section, in start order:
//                 VInt (start offset - previous start offset, the first minus
//                 0), field id u32 LE, VInt idx
//   4 bytes       byte length of the table, u32 little-endian
// Written through ManagedDirectory, the file then ends with its footer.
//
// Owns the file writer; single owner. Usage: start_section(), write into the
// returned writer, repeat, then std::move(composite).close().
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "morvane/common/counting_writer.h"
#include "morvane/common/terminating_write.h"
#include "morvane/directory/section_addr.h"

namespace morvane {

class CompositeWrite {
 public:
  // Requires: writer != nullptr.
  explicit CompositeWrite(std::unique_ptr<TerminatingWrite> writer);
  CompositeWrite(const CompositeWrite&) = delete;
  CompositeWrite& operator=(const CompositeWrite&) = delete;

  // Starts section (field, 0) at the current offset and returns the writer
  // to fill it through (valid until close()). Requires: not started before.
  CountingWriter& start_section(uint32_t field) { return start_section_with_idx(field, 0); }
  // Starts section (field, idx). Requires: the pair was not started before
  // (else the process stops: a writer bug, not bad data).
  CountingWriter& start_section_with_idx(uint32_t field, uint64_t idx);

  // Writes the table and its length, flushes and terminates the file writer.
  IoResult close() &&;

 private:
  CountingWriter writer_;
  // (section, absolute start offset), in start order.
  std::vector<std::pair<SectionAddr, uint64_t>> offsets_;
};

}  // namespace morvane
