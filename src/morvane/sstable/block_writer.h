// BlockWriter: encodes the data blocks of a sorted string table onto an
// output, keeping the keys part of the block being built.
//
// Block layout:
//   u32 LE   length field = stored content bytes + 1 (the flag byte)
//   u8       flag: 0 content stored as is, 1 content is one zstd frame
//   bytes    content; uncompressed it is the values part then the keys part
// The sequence of blocks ends with a length field of 0 (written by the table
// writer at finish).
//
// Keys part: one entry per key, in order:
//   header byte h; if h == 0x01: LEB128 keep, LEB128 add; otherwise
//                  keep = h & 0x0F and add = h >> 4 (used when both <= 15)
//   add bytes    the key's suffix; the key is the first keep bytes of the
//                previous key of the block followed by the suffix.
// 0x01 (keep 1, add 0 in the short form) never describes a real key, since
// keys strictly increase; it marks the long form.
//
// Compression: content of at most COMPRESSION_THRESHOLD bytes is stored as is;
// larger content is compressed with zstd at level 3 and kept compressed only
// when that is smaller.
//
// Single owner (one table writer); the output is borrowed and must outlive it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "morvane/common/byte_range.h"
#include "morvane/common/counting_writer.h"
#include "morvane/common/result.h"
#include "morvane/common/write.h"
#include "morvane/sstable/zstd_codec.h"

namespace morvane::sstable {

// Content bytes above which a block is offered to zstd.
inline constexpr size_t COMPRESSION_THRESHOLD = 2048;
// Header byte announcing the long form of a key entry.
inline constexpr uint8_t LONG_FORM_HEADER = 0x01;

class BlockWriter {
 public:
  explicit BlockWriter(Write& out) : out_(out) {}
  BlockWriter(const BlockWriter&) = delete;
  BlockWriter& operator=(const BlockWriter&) = delete;

  // Appends a key entry to the keys part: keep bytes of the previous key of
  // the block, then `suffix`.
  void write_key_entry(size_t keep, std::span<const uint8_t> suffix);

  size_t keys_len() const { return keys_.size(); }
  bool keys_empty() const { return keys_.empty(); }

  // Writes one block made of `values_part` and the buffered keys part, then
  // clears the keys part. Returns the block's byte range in the output.
  // Requires: !keys_empty(). Failures: the output's, or zstd's error name.
  Result<ByteRange, IoError> flush_block(std::span<const uint8_t> values_part);

  // Bytes written to the output so far.
  uint64_t written_bytes() const { return out_.written_bytes(); }
  // The output, for the table's trailing sections.
  CountingWriter& output() { return out_; }

 private:
  CountingWriter out_;
  std::vector<uint8_t> keys_;
  std::vector<uint8_t> content_;
  std::vector<uint8_t> compressed_;
  std::optional<ZstdCompressor> zstd_;
};

}  // namespace morvane::sstable
