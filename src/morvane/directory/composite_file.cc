/*
 * Parses a composite file from its end: the last 4 bytes give the table length, the table just
 * before them lists each section as a start delta plus its address, and everything before the
 * table is section bytes back to back. open turns the deltas into absolute ranges and stores them
 * twice: as a list in table order and as an address-keyed map. It rejects ranges that run past the
 * table and repeated addresses. open_section answers lookups by slicing the kept data, so every
 * section is a view of the given FileSlice.
 */
#include "morvane/directory/composite_file.h"

#include <fmt/format.h>

#include "morvane/common/byte_reader.h"
#include "morvane/common/little_endian.h"
#include "morvane/common/owned_bytes.h"
#include "morvane/common/vint.h"

namespace morvane {

Result<CompositeFile, IoError> CompositeFile::open(const FileSlice& file) {
  const size_t len = file.len();
  if (len < 4) {
    return Err(IoError(
        IoErrorKind::UnexpectedEof,
        fmt::format("File corrupted. The composite file is smaller than 4 bytes (len={}).", len)));
  }
  // len >= 4 was checked above, so len - 4 cannot wrap.
  MORVANE_ASSIGN_OR_RETURN(OwnedBytes len_word, file.read_bytes_slice(ByteRange{len - 4, len}));
  const uint32_t table_len = load_u32_le(len_word.data());
  // Compared with len - 4 because the length word itself is never table; a 5-byte file leaves room
  // for at most 1 table byte, so a stored length of 2 fails here.
  if (table_len > len - 4) {
    return Err(IoError(IoErrorKind::UnexpectedEof,
                       fmt::format("File corrupted. The composite table length ({}) exceeds the "
                                   "file (len={}).",
                                   table_len, len)));
  }
  // Example: 6 section bytes, a 25-byte table and the 4-byte word give len 35, so sections_end =
  // 35 - 4 - 25 = 6.
  const size_t sections_end = len - 4 - table_len;
  MORVANE_ASSIGN_OR_RETURN(OwnedBytes table,
                           file.read_bytes_slice(ByteRange{sections_end, len - 4}));
  ByteReader reader = table.reader();
  MORVANE_ASSIGN_OR_RETURN(uint64_t count, VInt::deserialize_u64(reader));

  // Every entry takes at least 6 bytes, so `count` cannot make this loop
  // outlive the table; a damaged count ends in a VInt or EOF error.
  std::vector<std::pair<SectionAddr, size_t>> starts;
  size_t start = 0;
  for (uint64_t i = 0; i < count; ++i) {
    MORVANE_ASSIGN_OR_RETURN(uint64_t delta, VInt::deserialize_u64(reader));
    // Each accepted delta keeps start <= sections_end, so this subtraction cannot wrap; with
    // sections_end 1, start 0 and delta 5, the entry is rejected as 0 + 5 > 1.
    if (delta > sections_end - start) {
      return Err(IoError::invalid_data(fmt::format(
          "Composite file table is corrupted: section {} starts past the end of the sections "
          "({} + {} > {}).",
          i, start, delta, sections_end)));
    }
    // The running sum turns deltas into absolute offsets, and since deltas are unsigned the starts
    // never decrease.
    start += static_cast<size_t>(delta);
    MORVANE_ASSIGN_OR_RETURN(SectionAddr addr, SectionAddr::deserialize(reader));
    starts.emplace_back(addr, start);
  }

  std::vector<std::pair<SectionAddr, ByteRange>> sections;
  std::unordered_map<SectionAddr, ByteRange, SectionAddrHash> offsets;
  sections.reserve(starts.size());
  offsets.reserve(starts.size());
  for (size_t k = 0; k < starts.size(); ++k) {
    // A section ends where the next one starts, and the last one ends at the table; non-decreasing
    // starts give start <= end, e.g. starts 0, 3, 5, 5 with sections_end 6 become {0,3} {3,5}
    // {5,5} {5,6}.
    const size_t end = k + 1 < starts.size() ? starts[k + 1].second : sections_end;
    const ByteRange range{starts[k].second, end};
    // emplace reports false when the address is already a key, which is how a repeated section is
    // caught before it reaches the ordered list.
    if (!offsets.emplace(starts[k].first, range).second) {
      return Err(IoError::invalid_data("Composite file table is corrupted: " +
                                       starts[k].first.debug_string() + " appears twice."));
    }
    sections.emplace_back(starts[k].first, range);
  }
  // data_ stops at sections_end, so no section slice can reach the table or the length word.
  return CompositeFile(file.slice_to(sections_end), std::move(sections), std::move(offsets));
}

CompositeFile CompositeFile::empty() { return CompositeFile(FileSlice::empty(), {}, {}); }

std::optional<FileSlice> CompositeFile::open_section(uint32_t field, uint64_t idx) const {
  auto it = offsets_.find(SectionAddr{field, idx});
  if (it == offsets_.end()) return std::nullopt;
  return data_.slice(it->second);
}

}  // namespace morvane
