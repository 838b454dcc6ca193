// ZstdCompressor / zstd_decompress_block: the zstd calls of the sorted string
// table, each block being one zstd frame.
//
// A ZstdCompressor owns one compression context and belongs to one writer
// (single thread). Decompression uses one context per thread, created on first
// use and kept for the thread's life, so concurrent readers never share one.
// Failing to create a context stops the process with "zstd returned null
// pointer when creating new context".
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "morvane/common/io_error.h"
#include "morvane/common/result.h"

struct ZSTD_CCtx_s;

namespace morvane::sstable {

// Compression level of blocks.
inline constexpr int ZSTD_COMPRESSION_LEVEL = 3;
// Decompression buffer when a frame does not declare its content size.
inline constexpr size_t ZSTD_UNKNOWN_SIZE_BUFFER = size_t{1} << 20;
// The largest block content a reader accepts (64 MiB). Real blocks hold about
// one block length threshold of keys plus one key; a larger declared size can
// only come from damaged bytes and is refused before allocating.
inline constexpr size_t MAX_BLOCK_CONTENT_LEN = size_t{64} << 20;

class ZstdCompressor {
 public:
  ZstdCompressor();
  ~ZstdCompressor();
  ZstdCompressor(const ZstdCompressor&) = delete;
  ZstdCompressor& operator=(const ZstdCompressor&) = delete;

  // Replaces `out` with one zstd frame (content size recorded) of `input` at
  // `level`. Failures: zstd's error name.
  Result<void, IoError> compress(std::span<const uint8_t> input, int level,
                                 std::vector<uint8_t>& out);

 private:
  ZSTD_CCtx_s* ctx_;
};

// Replaces `out` with the decompressed content of the single zstd frame
// `frame`. The buffer is sized by the frame's declared content size (1 MiB
// when it declares none). Failures: a declared size above
// MAX_BLOCK_CONTENT_LEN gives "SSTable corruption"; zstd's errors (damaged
// frame, content larger than the buffer, trailing bytes) give its error name.
Result<void, IoError> zstd_decompress_block(std::span<const uint8_t> frame,
                                            std::vector<uint8_t>& out);

}  // namespace morvane::sstable
