// The writing back end of StoreWriter: compresses finished blocks, writes
// them to the store file, records their checkpoints and finishes the file.
//
// BlockCompressorImpl does the work on the calling thread. The
// BlockCompressor interface lets StoreWriter use it either inline
// (InlineBlockCompressor) or through the compressor thread
// (DedicatedThreadBlockCompressor, dedicated_thread_block_compressor.h).
//
// Bytes produced, in order: the compressed blocks back to back (the data
// section), the skip index (skip_index_builder.h), the StoreFooter; then the
// writer is terminated, which appends the file footer when the writer comes
// from the managed directory. Single owner.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "morvane/common/byte_buffer.h"
#include "morvane/common/counting_writer.h"
#include "morvane/common/io_error.h"
#include "morvane/common/owned_bytes.h"
#include "morvane/common/result.h"
#include "morvane/common/terminating_write.h"
#include "morvane/store/compressor.h"
#include "morvane/store/checkpoint.h"
#include "morvane/store/skip_index_builder.h"

namespace morvane::store {

// Another store's blocks, ready to be appended without recompression: its
// whole data section and its layer-0 checkpoints, which start at document 0
// and byte 0, follow each other and end at the end of `data`.
struct StackSource {
  OwnedBytes data;
  std::vector<Checkpoint> checkpoints;
  DocId num_docs = 0;
};

class BlockCompressorImpl {
 public:
  BlockCompressorImpl(Compressor compressor, std::unique_ptr<TerminatingWrite> writer);
  BlockCompressorImpl(const BlockCompressorImpl&) = delete;
  BlockCompressorImpl& operator=(const BlockCompressorImpl&) = delete;

  // Compresses one finished block (documents, offsets and count) holding
  // `num_docs` documents and writes it. Requires: num_docs > 0. Failures:
  // the codec's and the writer's.
  IoResult compress_block_and_write(std::span<const uint8_t> block, uint32_t num_docs);

  // Appends the source's data section unchanged and its checkpoints shifted
  // by the documents and bytes written so far. Failures: the writer's, or
  // InvalidInput when document ids would pass 32 bits.
  IoResult stack(const StackSource& source);

  // Writes the skip index and the store footer, then terminates the writer.
  IoResult close() &&;

 private:
  IoResult advance_first_doc(uint64_t num_docs);

  Compressor compressor_;
  // Reused from block to block.
  ByteBuffer compressed_;
  DocId first_doc_in_block_ = 0;
  SkipIndexBuilder skip_index_builder_;
  CountingWriter writer_;
};

class BlockCompressor {
 public:
  virtual ~BlockCompressor() = default;

  // Hands over a finished block of `num_docs` documents; `block` may be left
  // as is or exchanged for another buffer (possibly empty, possibly with
  // old bytes and capacity to reuse): the caller clears it afterwards.
  virtual IoResult compress_block_and_write(std::vector<uint8_t>& block, uint32_t num_docs) = 0;
  virtual IoResult stack(StackSource source) = 0;
  // Finishes the file. The compressor is spent afterwards.
  virtual IoResult close() = 0;
};

class InlineBlockCompressor final : public BlockCompressor {
 public:
  InlineBlockCompressor(Compressor compressor, std::unique_ptr<TerminatingWrite> writer)
      : impl_(compressor, std::move(writer)) {}

  IoResult compress_block_and_write(std::vector<uint8_t>& block, uint32_t num_docs) override {
    if (closed_) return Err(closed_error());
    return impl_.compress_block_and_write(block, num_docs);
  }
  IoResult stack(StackSource source) override {
    if (closed_) return Err(closed_error());
    return impl_.stack(source);
  }
  IoResult close() override {
    if (closed_) return Err(closed_error());
    closed_ = true;
    return std::move(impl_).close();
  }

 private:
  static IoError closed_error() {
    return IoError(IoErrorKind::Other, "document store writer already closed");
  }

  BlockCompressorImpl impl_;
  bool closed_ = false;
};

}  // namespace morvane::store
