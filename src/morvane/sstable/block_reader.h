// BlockReader: reads the data blocks of a sorted string table, one after the
// other, from a byte source (layout in block_writer.h).
//
// The source is a sequence of consecutive slices (OwnedBytes views); reading
// continues across them, so a caller may hand over the blocks' bytes in
// pieces. A stored block lying within one slice is exposed as a view of the
// file bytes; only a zstd block is copied (decompressed into the reader's
// buffer), and a block straddling two slices is gathered into it.
//
// Created empty (no block); after read_block() returned true, block() is the
// content of that block until the next call. After the end of data or an
// error, read_block() keeps returning false. Single owner (one lookup or one
// stream); not shared between threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <vector>

#include "morvane/common/io_error.h"
#include "morvane/common/owned_bytes.h"
#include "morvane/common/result.h"

namespace morvane::sstable {

class BlockReader {
 public:
  BlockReader() = default;
  explicit BlockReader(OwnedBytes source) { push_slice(std::move(source)); }

  // Appends a slice that continues the byte source.
  void push_slice(OwnedBytes slice);

  // Reads the next block. true: block() holds its (decompressed) content.
  // false: end of data (no bytes left, or a length field of 0 or 1).
  // Failures: 1 to 3 bytes where a length field should be: "failed to read
  // block_len"; a block shorter than announced: "failed to read block
  // content"; a flag other than 0 or 1: "SSTable corruption"; zstd's errors.
  Result<bool, IoError> read_block();

  // The content of the block read last (values part then keys part).
  std::span<const uint8_t> block() const { return block_; }

 private:
  // Consumes `n` bytes (n <= available_): a view into one slice when they lie
  // in one (kept alive through `view_`), otherwise gathered into `gather_`.
  std::span<const uint8_t> take(size_t n);
  void drop_empty_front();

  std::deque<OwnedBytes> slices_;
  size_t available_ = 0;
  bool finished_ = false;
  OwnedBytes view_;
  std::vector<uint8_t> gather_;
  std::vector<uint8_t> decompressed_;
  std::span<const uint8_t> block_;
};

}  // namespace morvane::sstable
