// Writer<S>: writes a sorted string table of kind S (VoidSSTable,
// RangeSSTable; see value_codec.h) from keys given in strictly increasing
// byte order.
//
// Byte layout of the table (all fixed-width integers little-endian):
//   blocks      the data blocks (block_writer.h): keys prefix-compressed
//               within a block, values part first, zstd above 2048 bytes
//   u32 0       end marker
//   index       version 3 (sstable_index_v3.h), or a u64 0 with fewer than
//               two blocks
//   u64         index offset (where the index starts, after the end marker)
//   u64         number of keys
//   u32         version, 3
// A block is closed once its keys part exceeds the block length threshold.
//
// The writer borrows its output, which must outlive it; offsets are counted
// from the first byte the writer produces. Single owner; not thread-safe.
// After an output error the writer must be dropped.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "morvane/common/check.h"
#include "morvane/common/little_endian.h"
#include "morvane/common/result.h"
#include "morvane/common/write.h"
#include "morvane/sstable/delta_writer.h"
#include "morvane/sstable/sstable_error.h"
#include "morvane/sstable/sstable_index.h"
#include "morvane/sstable/sstable_index_builder.h"

namespace morvane::sstable {

// The block length threshold the columnar file uses for its tables.
inline constexpr size_t DEFAULT_BLOCK_LEN = 4000;

template <class S>
class Writer {
 public:
  using Value = typename S::Value;

  // A table on `out` whose blocks close once their keys part exceeds
  // `block_len` bytes.
  explicit Writer(Write& out, size_t block_len = DEFAULT_BLOCK_LEN)
      : delta_writer_(out, block_len) {}

  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Appends `key` with `value`. Requires: key greater than the previously
  // inserted key (the empty key is accepted as the first key only), else
  // stops with "Keys should be increasing. (<previous> > <key>)" (keys as
  // byte lists); for a RangeSSTable, value.start equal to the previous end
  // within a block. Failures: the output's.
  IoResult insert(std::span<const uint8_t> key, const Value& value) {
    MORVANE_CHECK(!finished_, "assertion failed: insert after finish");
    const bool first_in_block = num_terms_ == first_ordinal_of_current_block_;
    if (first_in_block) index_builder_.shorten_last_block_key_given_next_key(key);
    const size_t keep = static_cast<size_t>(
        std::mismatch(previous_key_.begin(), previous_key_.end(), key.begin(), key.end()).first -
        previous_key_.begin());
    const size_t add = key.size() - keep;
    const bool increasing =
        (add > 0 && (previous_key_.size() == keep || previous_key_[keep] < key[keep])) ||
        (num_terms_ == 0 && key.empty());
    MORVANE_CHECK(increasing, "Keys should be increasing. (" + bytes_to_debug_list(previous_key_) +
                                  " > " + bytes_to_debug_list(key) + ")");
    delta_writer_.write_suffix(keep, key.subspan(keep));
    previous_key_.resize(keep);
    previous_key_.insert(previous_key_.end(), key.begin() + static_cast<ptrdiff_t>(keep),
                         key.end());
    delta_writer_.write_value(value);
    ++num_terms_;
    MORVANE_ASSIGN_OR_RETURN(const std::optional<ByteRange> flushed,
                             delta_writer_.flush_block_if_required());
    if (flushed) end_block(*flushed);
    return Ok();
  }
  IoResult insert(std::string_view key, const Value& value) {
    return insert(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(key.data()), key.size()), value);
  }

  // Keys inserted so far.
  uint64_t num_terms() const { return num_terms_; }

  // Writes the last block, the end marker, the index and the footer; returns
  // the table's length in bytes. Requires: called once. Failures: the
  // output's.
  Result<uint64_t, IoError> finish() {
    MORVANE_CHECK(!finished_, "assertion failed: finish called twice");
    finished_ = true;
    MORVANE_ASSIGN_OR_RETURN(const std::optional<ByteRange> flushed, delta_writer_.flush_block());
    if (flushed) end_block(*flushed);
    CountingWriter& out = delta_writer_.output();
    uint8_t end_marker[4] = {0, 0, 0, 0};
    MORVANE_TRY(out.write_all(std::span<const uint8_t>(end_marker, 4)));
    const uint64_t index_offset = out.written_bytes();
    MORVANE_TRY(index_builder_.serialize(out));
    uint8_t footer[SSTABLE_FOOTER_LEN];
    store_u64_le(footer, index_offset);
    store_u64_le(footer + 8, num_terms_);
    store_u32_le(footer + 16, SSTABLE_VERSION);
    MORVANE_TRY(out.write_all(std::span<const uint8_t>(footer, SSTABLE_FOOTER_LEN)));
    MORVANE_TRY(out.flush());
    return out.written_bytes();
  }

 private:
  void end_block(const ByteRange& range) {
    index_builder_.add_block(previous_key_, range, first_ordinal_of_current_block_);
    previous_key_.clear();
    first_ordinal_of_current_block_ = num_terms_;
  }

  DeltaWriter<typename S::ValueWriter> delta_writer_;
  SSTableIndexBuilder index_builder_;
  // The last key of the current block; empty at the start of a block.
  std::vector<uint8_t> previous_key_;
  uint64_t num_terms_ = 0;
  uint64_t first_ordinal_of_current_block_ = 0;
  bool finished_ = false;
};

}  // namespace morvane::sstable
