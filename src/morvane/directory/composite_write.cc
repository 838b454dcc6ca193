/*
 * CompositeWrite wraps the file writer in a CountingWriter. Each started section records its
 * address with the byte count reached so far. close then appends the table of delta-encoded starts
 * and addresses, its 4-byte length, and terminates the writer. Callers must start every section
 * before close, and the writer returned by start_section writes straight into the current section.
 */
#include "morvane/directory/composite_write.h"

#include <algorithm>

#include "morvane/common/binary_serializable.h"
#include "morvane/common/check.h"
#include "morvane/common/vint.h"

namespace morvane {

CompositeWrite::CompositeWrite(std::unique_ptr<TerminatingWrite> writer)
    : writer_(std::move(writer)) {}

CountingWriter& CompositeWrite::start_section_with_idx(uint32_t field, uint64_t idx) {
  const SectionAddr addr{field, idx};
  // A linear scan rejects an address that was already started; a repeat stops the process instead
  // of producing a table that open would reject.
  MORVANE_CHECK(std::none_of(offsets_.begin(), offsets_.end(),
                             [&](const auto& entry) { return entry.first == addr; }),
                "assertion failed: !self.offsets.iter().any(|el| el.0 == file_addr)");
  // The section begins at the bytes written so far, so it follows the previous section with no
  // gap.
  offsets_.emplace_back(addr, writer_.written_bytes());
  return writer_;
}

IoResult CompositeWrite::close() && {
  const uint64_t table_start = writer_.written_bytes();
  MORVANE_TRY(VInt{offsets_.size()}.serialize(writer_));
  uint64_t previous_start = 0;
  for (const auto& [addr, start] : offsets_) {
    // written_bytes only grows, so starts never decrease and start - previous_start cannot wrap.
    MORVANE_TRY(VInt{start - previous_start}.serialize(writer_));
    MORVANE_TRY(addr.serialize(writer_));
    previous_start = start;
  }
  // The measured length covers the count and every entry but not the 4-byte word written next.
  const auto table_len = static_cast<uint32_t>(writer_.written_bytes() - table_start);
  MORVANE_TRY(binary_serialize<uint32_t>(table_len, writer_));
  MORVANE_TRY(writer_.flush());
  return std::move(writer_).terminate();
}

}  // namespace morvane
