// StoreWriter: writes the document store of one segment (the ".store"
// file): documents are appended in doc id order into blocks of about
// `block_size` bytes, each block is compressed on its own, and a skip index
// maps doc ids to blocks.
//
// Uncompressed block layout, for n >= 1 documents:
//   the n documents' bytes, concatenated in doc id order
//   n u32 LE   start offset of each document within the bytes above
//   u32 LE     n
// A block is handed to the compressor as soon as its bytes plus 8 bytes per
// document exceed the block size, so a document larger than the block size
// forms a block of its own. File layout: see block_compressor.h.
//
// Owned by one indexing thread. With the dedicated-thread option,
// compression and writing run on "docstore-compressor-thread". After a
// failure the writer must not be used further; close() finishes the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "morvane/common/io_error.h"
#include "morvane/common/result.h"
#include "morvane/common/terminating_write.h"
#include "morvane/store/compressor.h"
#include "morvane/schema/document/compact_doc.h"
#include "morvane/schema/schema.h"
#include "morvane/store/block_compressor.h"

namespace morvane::store {

class StoreReader;

class StoreWriter {
 public:
  // A writer over `writer` (the segment's store file). With
  // `dedicated_thread` the compressor thread is started here; failing to
  // start it is an I/O error.
  static Result<StoreWriter, IoError> create(std::unique_ptr<TerminatingWrite> writer,
                                             Compressor compressor, uint32_t block_size,
                                             bool dedicated_thread);

  StoreWriter(StoreWriter&&) = default;
  StoreWriter& operator=(StoreWriter&&) = default;

  // Appends the stored fields of `doc` in the binary document encoding.
  // Failures: the serializer's (nothing of the document is kept) and the
  // compressor's.
  IoResult store(const CompactDoc& doc, const Schema& schema);

  // Appends one already encoded document. Failures: the compressor's;
  // InvalidInput when the block would pass 4 GiB.
  IoResult store_bytes(std::span<const uint8_t> doc_bytes);

  // Appends every document of `reader`'s store, copying its compressed
  // blocks unchanged. Requires the same compressor (else InvalidInput).
  // Failures: reading the source, a damaged source skip index (InvalidData),
  // and the compressor's.
  IoResult stack(const StoreReader& reader);

  // Compresses the last block, writes the skip index and the footer and
  // terminates the output writer. The writer is spent afterwards.
  IoResult close();

  // Bytes held by the block being filled.
  size_t mem_usage() const { return current_block_.capacity() + doc_pos_.capacity() * 4; }

 private:
  StoreWriter(std::unique_ptr<BlockCompressor> compressor, Compressor kind, uint32_t block_size)
      : block_compressor_(std::move(compressor)), compressor_(kind), block_size_(block_size) {}

  // Compresses the block when it has grown past the block size.
  IoResult on_document_added(size_t start_offset);
  // Finishes the current block and hands it to the compressor; nothing
  // happens for an empty block.
  IoResult send_current_block_to_compressor();

  std::unique_ptr<BlockCompressor> block_compressor_;
  Compressor compressor_;
  uint32_t block_size_;
  std::vector<uint8_t> current_block_;
  std::vector<uint32_t> doc_pos_;
};

}  // namespace morvane::store
