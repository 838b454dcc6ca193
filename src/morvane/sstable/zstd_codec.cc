/*
 * Wraps zstd's one-shot calls for sorted string table blocks. A ZstdCompressor reuses its own
 * compression context on every call, while decompression borrows a per-thread context from
 * thread_dctx. Both functions first size `out` to an upper bound, let zstd fill it, then shrink it
 * to the bytes produced, or clear it on error.
 */
#include "morvane/sstable/zstd_codec.h"

#include <zstd.h>

#include "morvane/common/check.h"
#include "morvane/sstable/sstable_error.h"

namespace morvane::sstable {

namespace {

constexpr const char* NULL_CONTEXT_MESSAGE = "zstd returned null pointer when creating new context";

struct DctxDeleter {
  void operator()(ZSTD_DCtx* ctx) const { ZSTD_freeDCtx(ctx); }
};

// Creates this thread's decompression context on the first call only. The thread_local unique_ptr
// frees it through DctxDeleter when the thread exits, so each thread creates at most one.
ZSTD_DCtx* thread_dctx() {
  thread_local std::unique_ptr<ZSTD_DCtx, DctxDeleter> ctx;
  if (!ctx) {
    ctx.reset(ZSTD_createDCtx());
    MORVANE_CHECK(ctx != nullptr, NULL_CONTEXT_MESSAGE);
  }
  return ctx.get();
}

}  // namespace

ZstdCompressor::ZstdCompressor() : ctx_(ZSTD_createCCtx()) {
  MORVANE_CHECK(ctx_ != nullptr, NULL_CONTEXT_MESSAGE);
}

ZstdCompressor::~ZstdCompressor() { ZSTD_freeCCtx(ctx_); }

Result<void, IoError> ZstdCompressor::compress(std::span<const uint8_t> input, int level,
                                               std::vector<uint8_t>& out) {
  // ZSTD_compressBound is the worst-case frame size for this input length, so one call cannot run
  // out of room.
  out.resize(ZSTD_compressBound(input.size()));
  const size_t written =
      ZSTD_compressCCtx(ctx_, out.data(), out.size(), input.data(), input.size(), level);
  if (ZSTD_isError(written)) {
    // Clearing keeps a failed call from leaving a partial frame in the caller's buffer.
    out.clear();
    return Err(zstd_error(written));
  }
  out.resize(written);
  return Ok();
}

Result<void, IoError> zstd_decompress_block(std::span<const uint8_t> frame,
                                            std::vector<uint8_t>& out) {
  const unsigned long long declared = ZSTD_getFrameContentSize(frame.data(), frame.size());
  // A frame that declares no size, or whose header cannot be parsed, falls back to the fixed 1 MiB
  // buffer. A parse error then comes back from ZSTD_decompressDCtx itself.
  size_t capacity = ZSTD_UNKNOWN_SIZE_BUFFER;
  if (declared != ZSTD_CONTENTSIZE_UNKNOWN && declared != ZSTD_CONTENTSIZE_ERROR) {
    // The size is checked before out.resize, so a damaged header claiming several GiB is refused
    // without allocating them.
    if (declared > MAX_BLOCK_CONTENT_LEN) return Err(sstable_corruption());
    capacity = static_cast<size_t>(declared);
  }
  out.resize(capacity);
  const size_t produced =
      ZSTD_decompressDCtx(thread_dctx(), out.data(), capacity, frame.data(), frame.size());
  if (ZSTD_isError(produced)) {
    out.clear();
    return Err(zstd_error(produced));
  }
  out.resize(produced);
  return Ok();
}

}  // namespace morvane::sstable
