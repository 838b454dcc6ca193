/*
 * Implements the block-filling side of the document store writer. Each document is either
 * serialized or copied into current_block_, and its start offset is recorded in doc_pos_. Once the
 * block passes the size estimate, the offset table and the count are appended and the block goes
 * to a BlockCompressor, which runs inline or on a dedicated thread. stack() first flushes the
 * pending block and then hands a reader's compressed blocks to the compressor. close() flushes the
 * last block and leaves the rest of the file to the compressor.
 */
#include "morvane/store/store_writer.h"

#include <limits>

#include "morvane/common/little_endian.h"
#include "morvane/schema/document/binary_serializer.h"
#include "morvane/store/dedicated_thread_block_compressor.h"
#include "morvane/store/store_reader.h"

namespace morvane::store {
namespace {

// The index of a block is estimated at 8 bytes per document when deciding
// whether the block is full.
constexpr size_t ESTIMATED_INDEX_BYTES_PER_DOC = 8;

// Shared by both store paths, used when a block's length would no longer fit the u32 offsets of
// the block layout.
IoError too_large_block_error() {
  return IoError(IoErrorKind::InvalidInput, "document store block would exceed 4 GiB");
}

}  // namespace

Result<StoreWriter, IoError> StoreWriter::create(std::unique_ptr<TerminatingWrite> writer,
                                                 Compressor compressor, uint32_t block_size,
                                                 bool dedicated_thread) {
  std::unique_ptr<BlockCompressor> block_compressor;
  if (dedicated_thread) {
    // Starting the thread can fail, and that error is returned. In both branches the output writer
    // is moved into the block compressor.
    MORVANE_ASSIGN_OR_RETURN(block_compressor,
                             DedicatedThreadBlockCompressor::start(compressor, std::move(writer)));
  } else {
    block_compressor = std::make_unique<InlineBlockCompressor>(compressor, std::move(writer));
  }
  return StoreWriter(std::move(block_compressor), compressor, block_size);
}

IoResult StoreWriter::store(const CompactDoc& doc, const Schema& schema) {
  const size_t start_offset = current_block_.size();
  VecWriter writer(current_block_);
  IoResult serialized = BinaryDocumentSerializer(writer, schema).serialize_doc(doc);
  if (!serialized) {
    // Rolls back a partly serialized document, so a failure leaves the block as it was; doc_pos_
    // has not been touched yet.
    current_block_.resize(start_offset);
    return serialized;
  }
  // Checked after serializing because the encoded length is only known then; the start offset
  // stored later is a u32.
  if (current_block_.size() > std::numeric_limits<uint32_t>::max()) {
    current_block_.resize(start_offset);
    return Err(too_large_block_error());
  }
  return on_document_added(start_offset);
}

IoResult StoreWriter::store_bytes(std::span<const uint8_t> doc_bytes) {
  const size_t start_offset = current_block_.size();
  // Written as a subtraction so the check cannot overflow. start_offset is at most the u32
  // maximum, because every earlier append passed this check or the one in store().
  if (doc_bytes.size() > std::numeric_limits<uint32_t>::max() - start_offset) {
    return Err(too_large_block_error());
  }
  current_block_.insert(current_block_.end(), doc_bytes.begin(), doc_bytes.end());
  return on_document_added(start_offset);
}

IoResult StoreWriter::on_document_added(size_t start_offset) {
  doc_pos_.push_back(static_cast<uint32_t>(start_offset));
  // Example: block size 30 and one 30-byte document gives 30 + 8 = 38 > 30, so the document is
  // sent as a block of its own.
  if (current_block_.size() + ESTIMATED_INDEX_BYTES_PER_DOC * doc_pos_.size() > block_size_) {
    return send_current_block_to_compressor();
  }
  return Ok();
}

IoResult StoreWriter::send_current_block_to_compressor() {
  // Because an empty block is skipped, closing an empty store or stacking right after a flush adds
  // no empty block.
  if (doc_pos_.empty()) return Ok();
  const uint32_t num_docs = static_cast<uint32_t>(doc_pos_.size());
  // Appended rather than resized and overwritten: no zero fill first.
  current_block_.reserve(current_block_.size() + 4 * (doc_pos_.size() + 1));
  uint8_t word[4];
  for (const uint32_t pos : doc_pos_) {
    store_u32_le(word, pos);
    current_block_.insert(current_block_.end(), word, word + 4);
  }
  store_u32_le(word, num_docs);
  current_block_.insert(current_block_.end(), word, word + 4);
  IoResult sent = block_compressor_->compress_block_and_write(current_block_, num_docs);
  // The block and offsets are cleared whatever the compressor returned, so the next document
  // starts a new block.
  current_block_.clear();
  doc_pos_.clear();
  return sent;
}

IoResult StoreWriter::stack(const StoreReader& reader) {
  // Stacking copies compressed blocks without decompressing them, so both stores must use the same
  // codec.
  if (reader.decompressor().compressor() != compressor_) {
    return Err(IoError(IoErrorKind::InvalidInput,
                       "cannot stack a document store written with another compressor"));
  }
  // Documents still pending must be written first, so their doc ids come before the stacked ones.
  MORVANE_TRY(send_current_block_to_compressor());
  MORVANE_ASSIGN_OR_RETURN(StackSource source, reader.stack_source());
  return block_compressor_->stack(std::move(source));
}

IoResult StoreWriter::close() {
  MORVANE_TRY(send_current_block_to_compressor());
  return block_compressor_->close();
}

}  // namespace morvane::store
