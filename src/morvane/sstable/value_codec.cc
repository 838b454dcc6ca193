/*
 * Encodes and decodes the RangeSSTable values part, where a block's n adjacent ranges are kept as
 * n + 1 boundaries. The writer chains each range onto the previous one's end; the reader rebuilds
 * the boundaries by summing the stored differences.
 */
#include "morvane/sstable/value_codec.h"

#include <string>

#include "morvane/common/byte_reader.h"
#include "morvane/common/check.h"
#include "morvane/sstable/leb128.h"
#include "morvane/sstable/sstable_error.h"

namespace morvane::sstable {

void RangeValueWriter::write(const ByteRange& range) {
  if (boundaries_.empty()) {
    boundaries_.push_back(range.start);
  } else if (boundaries_.back() != range.start) {
    // A gap or overlap between consecutive ranges cannot be stored as shared boundaries, so it
    // stops here.
    detail::check_failed("assertion failed: range.start == previous range end (" +
                             std::to_string(range.start) +
                             " != " + std::to_string(boundaries_.back()) + ")",
                         __FILE__, __LINE__);
  }
  boundaries_.push_back(range.end);
}

void RangeValueWriter::serialize_block(std::vector<uint8_t>& out) const {
  if (boundaries_.empty()) return;
  leb128_write(boundaries_.size(), out);
  leb128_write(boundaries_[0], out);
  for (size_t i = 1; i < boundaries_.size(); ++i) {
    leb128_write(boundaries_[i] - boundaries_[i - 1], out);
  }
}

Result<size_t, IoError> RangeValueReader::load(std::span<const uint8_t> data) {
  boundaries_.clear();
  ByteReader reader(data);
  MORVANE_ASSIGN_OR_RETURN(const uint64_t count, leb128_read(reader));
  // Every boundary takes at least one byte: a count beyond the bytes left is
  // damage, caught before reserving.
  if (count > reader.len()) return Err(sstable_corruption());
  boundaries_.reserve(count);
  uint64_t boundary = 0;
  for (uint64_t i = 0; i < count; ++i) {
    MORVANE_ASSIGN_OR_RETURN(const uint64_t delta, leb128_read(reader));
    // The first value is absolute and later ones are differences: bytes 3, 100, 20, 5 give
    // boundaries 100, 120, 125, so the ranges are [100,120) and [120,125).
    boundary = i == 0 ? delta : boundary + delta;
    boundaries_.push_back(boundary);
  }
  return data.size() - reader.len();
}

}  // namespace morvane::sstable
