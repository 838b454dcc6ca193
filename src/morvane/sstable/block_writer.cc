/*
 * Buffers prefix-compressed key entries and writes each block as a five-byte header followed by
 * content: the values part then the keys part, either raw or as one zstd frame. write_key_entry
 * fills keys_ between flushes, and flush_block consumes and clears it. content_ and compressed_
 * are reused as scratch buffers, and the compressor is created on first use.
 */
#include "morvane/sstable/block_writer.h"

#include "morvane/common/check.h"
#include "morvane/common/little_endian.h"
#include "morvane/sstable/leb128.h"

namespace morvane::sstable {

namespace {

IoResult write_block_header(CountingWriter& out, size_t stored_len, uint8_t flag) {
  uint8_t header[5];
  // The stored length counts the flag byte, so a 100-byte block writes 101.
  store_u32_le(header, static_cast<uint32_t>(stored_len + 1));
  header[4] = flag;
  return out.write_all(std::span<const uint8_t>(header, sizeof(header)));
}

}  // namespace

void BlockWriter::write_key_entry(size_t keep, std::span<const uint8_t> suffix) {
  const size_t add = suffix.size();
  // Example: keep 3 and add 2 give header 0x23, while keep 16 needs the long form.
  if (keep <= 15 && add <= 15) {
    keys_.push_back(static_cast<uint8_t>(keep | (add << 4)));
  } else {
    keys_.push_back(LONG_FORM_HEADER);
    leb128_write(keep, keys_);
    leb128_write(add, keys_);
  }
  keys_.insert(keys_.end(), suffix.begin(), suffix.end());
}

Result<ByteRange, IoError> BlockWriter::flush_block(std::span<const uint8_t> values_part) {
  MORVANE_CHECK(!keys_.empty(), "assertion failed: !self.block.is_empty()");
  const size_t start = out_.written_bytes();
  const size_t total = values_part.size() + keys_.size();
  // The length field is 32-bit: a block cannot hold 4 GiB.
  MORVANE_CHECK(total < (uint64_t{1} << 32) - 1, "assertion failed: block content fits in u32");
  bool stored_compressed = false;
  if (total > COMPRESSION_THRESHOLD) {
    content_.clear();
    content_.insert(content_.end(), values_part.begin(), values_part.end());
    content_.insert(content_.end(), keys_.begin(), keys_.end());
    if (!zstd_) zstd_.emplace();
    MORVANE_TRY(zstd_->compress(content_, ZSTD_COMPRESSION_LEVEL, compressed_));
    // zstd output that is not smaller falls through to the raw path below, so only one header is
    // written.
    if (compressed_.size() < total) {
      MORVANE_TRY(write_block_header(out_, compressed_.size(), 1));
      MORVANE_TRY(out_.write_all(std::span<const uint8_t>(compressed_)));
      stored_compressed = true;
    }
  }
  if (!stored_compressed) {
    MORVANE_TRY(write_block_header(out_, total, 0));
    MORVANE_TRY(out_.write_all(values_part));
    MORVANE_TRY(out_.write_all(std::span<const uint8_t>(keys_)));
  }
  keys_.clear();
  // The range ends at the output's current count, so it covers both header and content.
  return ByteRange{start, static_cast<size_t>(out_.written_bytes())};
}

}  // namespace morvane::sstable
