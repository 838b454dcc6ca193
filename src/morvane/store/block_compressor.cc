/*
 * Compresses finished blocks, or appends another store's whole data section, through a writer that
 * counts bytes, and records one checkpoint per block for the skip index written at the end.
 * compress_block_and_write and stack share two cursors: first_doc_in_block_ and the writer's byte
 * count. Together they give the document and byte start of the next checkpoint, so every call
 * picks up exactly where the previous one stopped. close() must come last; it consumes the object,
 * since it moves the skip index builder and the writer out.
 */
#include "morvane/store/block_compressor.h"

#include <limits>

#include "morvane/common/check.h"
#include "morvane/store/compressors.h"
#include "morvane/store/store_footer.h"

namespace morvane::store {

BlockCompressorImpl::BlockCompressorImpl(Compressor compressor,
                                         std::unique_ptr<TerminatingWrite> writer)
    : compressor_(compressor), writer_(std::move(writer)) {}

IoResult BlockCompressorImpl::advance_first_doc(uint64_t num_docs) {
  // Compared as max minus current so the sum itself can never wrap; e.g. with first_doc_in_block_
  // at 4294967290 only 5 more documents fit, so 10 gives InvalidInput.
  if (num_docs > std::numeric_limits<DocId>::max() - first_doc_in_block_) {
    return Err(IoError(IoErrorKind::InvalidInput,
                       "document store holds more documents than 32-bit doc ids can address"));
  }
  first_doc_in_block_ += static_cast<DocId>(num_docs);
  return Ok();
}

IoResult BlockCompressorImpl::compress_block_and_write(std::span<const uint8_t> block,
                                                       uint32_t num_docs) {
  MORVANE_CHECK(num_docs > 0, "assertion failed: num_docs_in_block > 0");
  // Read before writing, so the checkpoint's byte range covers exactly this block as stored,
  // including any codec framing.
  const uint64_t start_offset = writer_.written_bytes();
  if (compressor_ == Compressor::None) {
    MORVANE_TRY(writer_.write_all(block));
  } else {
    MORVANE_TRY(compress_block(compressor_, block, compressed_));
    MORVANE_TRY(writer_.write_all(std::span<const uint8_t>(compressed_)));
  }
  // Built before advancing, so it starts at the old first document; e.g. first doc 10 and 3
  // documents give docs [10, 13).
  const Checkpoint checkpoint{{first_doc_in_block_, first_doc_in_block_ + num_docs},
                              {start_offset, writer_.written_bytes()}};
  // The checkpoint is recorded only once the id range is known to fit.
  MORVANE_TRY(advance_first_doc(num_docs));
  skip_index_builder_.insert(checkpoint);
  return Ok();
}

IoResult BlockCompressorImpl::stack(const StackSource& source) {
  // Both shifts are taken before the source's bytes are written, so they are the source's new
  // start; e.g. after 20 docs and 1000 bytes, a source checkpoint of docs [0, 5) and bytes [0,
  // 300) becomes docs [20, 25) and bytes [1000, 1300).
  const DocId doc_shift = first_doc_in_block_;
  const uint64_t byte_shift = writer_.written_bytes();
  // Advancing first rejects an overflowing source before any of its bytes are written.
  MORVANE_TRY(advance_first_doc(source.num_docs));
  MORVANE_TRY(writer_.write_all(source.data.as_slice()));
  for (const Checkpoint& checkpoint : source.checkpoints) {
    skip_index_builder_.insert(Checkpoint{
        {checkpoint.doc_range.start + doc_shift, checkpoint.doc_range.end + doc_shift},
        {checkpoint.byte_range.start + byte_shift, checkpoint.byte_range.end + byte_shift}});
  }
  return Ok();
}

IoResult BlockCompressorImpl::close() && {
  // The end of the data section, taken before the skip index is appended, goes into the footer so
  // readers can find where the index begins.
  const uint64_t data_len = writer_.written_bytes();
  MORVANE_TRY(std::move(skip_index_builder_).serialize_into(writer_));
  std::vector<uint8_t> footer_bytes;
  StoreFooter{DOC_STORE_VERSION, data_len, compressor_id(compressor_)}.serialize_into(
      footer_bytes);
  MORVANE_TRY(writer_.write_all(std::span<const uint8_t>(footer_bytes)));
  // Flushed before terminate so buffered bytes reach the writer before it finishes the file.
  MORVANE_TRY(writer_.flush());
  return std::move(writer_).terminate();
}

}  // namespace morvane::store
