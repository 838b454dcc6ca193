// DeltaWriter<ValueWriter>: builds the data blocks of a sorted string table
// from key entries and values, flushing a block once its keys part exceeds the
// block length threshold. Byte layout of a block: see block_writer.h; of the
// values part: see value_codec.h.
//
// Single owner (one table writer); the output is borrowed and must outlive it.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "morvane/common/byte_range.h"
#include "morvane/common/result.h"
#include "morvane/common/write.h"
#include "morvane/sstable/block_writer.h"

namespace morvane::sstable {

template <class ValueWriter>
class DeltaWriter {
 public:
  using Value = typename ValueWriter::Value;

  DeltaWriter(Write& out, size_t block_len) : block_(out), block_len_(block_len) {}

  // Appends a key entry (keep bytes of the previous key, then `suffix`).
  void write_suffix(size_t keep, std::span<const uint8_t> suffix) {
    block_.write_key_entry(keep, suffix);
  }
  void write_value(const Value& value) { value_writer_.write(value); }

  // Flushes the block when its keys part exceeds the threshold; returns the
  // block's byte range when one was written.
  Result<std::optional<ByteRange>, IoError> flush_block_if_required() {
    if (block_.keys_len() > block_len_) return flush_block();
    return std::optional<ByteRange>();
  }

  // Writes the block being built, if it holds any key, and returns its range.
  Result<std::optional<ByteRange>, IoError> flush_block() {
    if (block_.keys_empty()) return std::optional<ByteRange>();
    values_part_.clear();
    value_writer_.serialize_block(values_part_);
    value_writer_.clear();
    MORVANE_ASSIGN_OR_RETURN(const ByteRange range, block_.flush_block(values_part_));
    return std::optional<ByteRange>(range);
  }

  uint64_t written_bytes() const { return block_.written_bytes(); }
  CountingWriter& output() { return block_.output(); }

 private:
  BlockWriter block_;
  ValueWriter value_writer_;
  std::vector<uint8_t> values_part_;
  size_t block_len_;
};

}  // namespace morvane::sstable
