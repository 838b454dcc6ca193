// DeltaReader<ValueReader>: decodes the keys and values of consecutive data
// blocks (layouts in block_writer.h and value_codec.h), rebuilding each key
// from the previous key of its block.
//
// Created before the first key; after next() returned true, key(), value()
// and keep() describe the current key. After the last key of the last block,
// or damaged data, next() returns false; error() then tells which. Damaged
// blocks give "SSTable corruption" (a key entry reaching past the block or
// keeping more bytes than the previous key has, more keys than values)
// instead of a wrong read. Single owner; not shared between threads.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "morvane/common/byte_reader.h"
#include "morvane/common/io_error.h"
#include "morvane/common/result.h"
#include "morvane/sstable/block_reader.h"
#include "morvane/sstable/block_writer.h"
#include "morvane/sstable/leb128.h"
#include "morvane/sstable/sstable_error.h"

namespace morvane::sstable {

template <class ValueReader>
class DeltaReader {
 public:
  using Value = typename ValueReader::Value;

  DeltaReader() = default;
  explicit DeltaReader(BlockReader block_reader) : block_reader_(std::move(block_reader)) {}

  // Moves to the next key, reading the next block when the current one is
  // exhausted. false: no key left, or damaged data (error() is set; every
  // later call returns false).
  bool next() {
    if (pos_ == end_) [[unlikely]] {
      if (!load_next_block()) return false;
    }
    uint64_t keep = *pos_ & 0x0F;
    uint64_t add = *pos_ >> 4;
    if (*pos_++ == LONG_FORM_HEADER) {
      // Keys keeping more than 15 bytes are common (long shared prefixes);
      // both lengths then usually fit one LEB128 byte.
      if (end_ - pos_ >= 2 && (pos_[0] | pos_[1]) < 0x80) [[likely]] {
        keep = pos_[0];
        add = pos_[1];
        pos_ += 2;
      } else if (!read_long_header(keep, add)) {
        return false;
      }
    }
    if (keep > key_len_ || add > static_cast<size_t>(end_ - pos_) ||
        next_idx_ >= value_reader_.num_values()) [[unlikely]] {
      return fail(sstable_corruption());
    }
    const auto kept = static_cast<size_t>(keep);
    const auto added = static_cast<size_t>(add);
    if (kept + added > key_.size()) key_.resize(std::max(kept + added, 2 * key_.size()));
    uint8_t* dst = key_.data() + kept;
    // Suffixes are short: a plain loop beats a call to memcpy.
    if (added <= 16) {
      for (size_t i = 0; i < added; ++i) dst[i] = pos_[i];
    } else {
      std::memcpy(dst, pos_, added);
    }
    pos_ += added;
    key_len_ = kept + added;
    keep_ = kept;
    idx_in_block_ = next_idx_++;
    return true;
  }

  // The error that ended the reader, if any.
  const std::optional<IoError>& error() const { return error_; }

  // next() with its error as a Result: false at the end; the error once when
  // damaged data ends the reader, then false.
  Result<bool, IoError> advance() {
    if (next()) return true;
    if (error_ && !error_reported_) {
      error_reported_ = true;
      return Err(*error_);
    }
    return false;
  }

  // The current key, valid until the next call to next().
  std::span<const uint8_t> key() const { return {key_.data(), key_len_}; }
  // Bytes of the current key shared with the previous key of its block.
  size_t keep() const { return keep_; }
  Value value() const { return value_reader_.value(idx_in_block_); }
  // Whether the current key is the first of its block.
  bool is_block_start() const { return idx_in_block_ == 0; }

 private:
  // Decodes the LEB128 keep and add lengths of a long-form header.
  bool read_long_header(uint64_t& keep, uint64_t& add) {
    ByteReader reader(std::span<const uint8_t>(pos_, end_));
    auto long_keep = leb128_read(reader);
    if (!long_keep) return fail(std::move(long_keep).error());
    auto long_add = leb128_read(reader);
    if (!long_add) return fail(std::move(long_add).error());
    keep = *long_keep;
    add = *long_add;
    pos_ = reader.data();
    return true;
  }

  // Moves to the first key entry of the next block holding any; false at the
  // end of data or on an error.
  bool load_next_block() {
    while (pos_ == end_) {
      if (error_ || done_) return false;
      auto has_block = block_reader_.read_block();
      if (!has_block) return fail(std::move(has_block).error());
      if (!*has_block) {
        done_ = true;
        return false;
      }
      const std::span<const uint8_t> block = block_reader_.block();
      auto values_len = value_reader_.load(block);
      if (!values_len) return fail(std::move(values_len).error());
      pos_ = block.data() + *values_len;
      end_ = block.data() + block.size();
      key_len_ = 0;
      next_idx_ = 0;
    }
    return true;
  }

  bool fail(IoError error) {
    error_ = std::move(error);
    pos_ = end_ = nullptr;
    return false;
  }

  BlockReader block_reader_;
  ValueReader value_reader_;
  // The unread key entries of the current block.
  const uint8_t* pos_ = nullptr;
  const uint8_t* end_ = nullptr;
  std::vector<uint8_t> key_;
  size_t key_len_ = 0;
  size_t keep_ = 0;
  size_t idx_in_block_ = 0;
  size_t next_idx_ = 0;
  bool done_ = false;
  std::optional<IoError> error_;
  bool error_reported_ = false;
};

}  // namespace morvane::sstable
