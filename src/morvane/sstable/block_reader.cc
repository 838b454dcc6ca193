/*
 * Hands out a table's blocks one at a time from a queue of byte slices. take() consumes bytes from
 * the front slice or gathers them across slices, and read_block() parses the 4-byte length, the
 * flag byte and the content, decompressing zstd blocks into a second buffer. Any end or error sets
 * finished_, which makes every later call return false.
 */
#include "morvane/sstable/block_reader.h"

#include <cstring>

#include "morvane/common/little_endian.h"
#include "morvane/sstable/sstable_error.h"
#include "morvane/sstable/zstd_codec.h"

namespace morvane::sstable {

void BlockReader::push_slice(OwnedBytes slice) {
  // Empty slices never enter the queue, so a split at 0 or at the very end adds nothing.
  if (slice.is_empty()) return;
  available_ += slice.len();
  slices_.push_back(std::move(slice));
}

void BlockReader::drop_empty_front() {
  while (!slices_.empty() && slices_.front().is_empty()) slices_.pop_front();
}

std::span<const uint8_t> BlockReader::take(size_t n) {
  available_ -= n;
  drop_empty_front();
  if (n == 0) return {};
  if (slices_.front().len() >= n) {
    auto [taken, rest] = slices_.front().split(n);
    view_ = std::move(taken);
    slices_.front() = std::move(rest);
    return view_.as_slice();
  }
  gather_.clear();
  while (n > 0) {
    drop_empty_front();
    OwnedBytes& front = slices_.front();
    const size_t k = front.len() < n ? front.len() : n;
    gather_.insert(gather_.end(), front.data(), front.data() + k);
    front.advance(k);
    n -= k;
  }
  return gather_;
}

Result<bool, IoError> BlockReader::read_block() {
  block_ = {};
  if (finished_) return false;
  if (available_ == 0) {
    finished_ = true;
    return false;
  }
  if (available_ < 4) {
    finished_ = true;
    return Err(failed_to_read_block_len());
  }
  uint8_t len_bytes[4];
  // The length is copied out because take() may return gather_, which the next take() refills.
  std::memcpy(len_bytes, take(4).data(), 4);
  const uint32_t block_len = load_u32_le(len_bytes);
  if (block_len < 2) {
    finished_ = true;
    return false;
  }
  if (available_ < block_len) {
    finished_ = true;
    return Err(failed_to_read_block_content());
  }
  const std::span<const uint8_t> stored = take(block_len);
  const uint8_t flag = stored[0];
  const std::span<const uint8_t> content = stored.subspan(1);
  if (flag == 0) {
    block_ = content;
    return true;
  }
  if (flag != 1) {
    finished_ = true;
    return Err(sstable_corruption());
  }
  auto decompressed = zstd_decompress_block(content, decompressed_);
  if (!decompressed) {
    finished_ = true;
    return Err(std::move(decompressed).error());
  }
  block_ = decompressed_;
  return true;
}

}  // namespace morvane::sstable
