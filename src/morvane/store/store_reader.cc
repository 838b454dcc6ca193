/*
 * Opens a store payload by splitting it from the end into footer, skip index and data section, and
 * answers lookups. block_checkpoint finds a document's block in the skip index. read_block fetches
 * and decompresses that block through a cache keyed by the block's first byte. block_read_index
 * cuts the document out with the block's trailing offset table. StoreDocIterator walks the layer-0
 * checkpoints, checks that each follows the last, skips blocks with no live document and checks
 * each block's document count before serving it. stack_source checks that the checkpoints cover
 * the data section from byte 0 to its end.
 */
#include "morvane/store/store_reader.h"

#include <span>
#include <string>
#include <vector>

#include "morvane/common/little_endian.h"
#include "morvane/schema/document/binary_deserializer.h"
#include "morvane/store/store_footer.h"

namespace morvane::store {
namespace {

IoError offsets_corrupted() {
  return IoError::invalid_data("doc store block has an offset table out of bounds, data corruption");
}

MorvaneError lookup_error(DocId doc) {
  return MorvaneError::InvalidArgument{"Failed to lookup Doc #" + std::to_string(doc)};
}

}  // namespace

Result<StoreReader, IoError> StoreReader::open(const FileSlice& store_file,
                                               size_t cache_num_blocks) {
  const size_t total_len = store_file.len();
  // The length is checked before split_from_end, so a payload shorter than 28 bytes gives this
  // error instead of a split past the start.
  if (total_len < StoreFooter::SIZE_IN_BYTES) {
    return Err(IoError(IoErrorKind::UnexpectedEof,
                       "File corrupted. The file is smaller than Footer::SIZE_IN_BYTES (len=" +
                           std::to_string(total_len) + ")."));
  }
  auto [body, footer_slice] = store_file.split_from_end(StoreFooter::SIZE_IN_BYTES);
  MORVANE_ASSIGN_OR_RETURN(const OwnedBytes footer_bytes, footer_slice.read_bytes());
  // Guards the fixed-size span below against a read that returned fewer than 28 bytes.
  if (footer_bytes.len() != StoreFooter::SIZE_IN_BYTES) return Err(IoError::unexpected_eof());
  MORVANE_ASSIGN_OR_RETURN(
      const StoreFooter footer,
      StoreFooter::deserialize(
          std::span<const uint8_t, StoreFooter::SIZE_IN_BYTES>(footer_bytes.data(),
                                                              StoreFooter::SIZE_IN_BYTES)));
  // An unknown compressor id fails the open here, before any block is read.
  MORVANE_ASSIGN_OR_RETURN(const Decompressor decompressor,
                           Decompressor::from_id(footer.compressor_id));
  // offset may equal body.len(), which leaves an empty skip index; for example, a 100-byte body
  // with offset 120 is rejected here.
  if (footer.offset > body.len()) {
    return Err(IoError::invalid_data("doc store data section ends at " +
                                     std::to_string(footer.offset) + ", past the " +
                                     std::to_string(body.len()) + " bytes before the footer"));
  }
  // Data is [0, offset) and the skip index is [offset, body end).
  auto [data, skip_index_slice] = body.split(footer.offset);
  MORVANE_ASSIGN_OR_RETURN(OwnedBytes skip_index_bytes, skip_index_slice.read_bytes());
  // The length is taken before the bytes are moved into SkipIndex::open.
  const size_t skip_index_num_bytes = skip_index_bytes.len();
  MORVANE_ASSIGN_OR_RETURN(SkipIndex skip_index, SkipIndex::open(std::move(skip_index_bytes)));
  return StoreReader(std::move(data), std::move(skip_index), skip_index_num_bytes, decompressor,
                     footer.doc_store_version, cache_num_blocks);
}

Result<Checkpoint, MorvaneError> StoreReader::block_checkpoint(DocId doc) const {
  MORVANE_ASSIGN_OR_RETURN(const std::optional<Checkpoint> checkpoint, skip_index_.seek(doc));
  // A nullopt from the skip index means no block covers doc, which is reported as a lookup error
  // rather than an I/O error.
  if (!checkpoint.has_value()) return Err(lookup_error(doc));
  return *checkpoint;
}

Result<OwnedBytes, IoError> StoreReader::read_block(const Checkpoint& checkpoint) const {
  // A hit returns without the range check because only blocks that passed it are put into the
  // cache.
  if (std::optional<OwnedBytes> cached = cache_->get(checkpoint.byte_range.start)) {
    return *std::move(cached);
  }
  const ByteRange range = checkpoint.byte_range;
  // Both ends are checked before reading, so a damaged checkpoint cannot make the read reach
  // outside the data section or build an inverted range.
  if (range.start > range.end || range.end > data_.len()) {
    return Err(IoError::invalid_data("doc store block " + checkpoint.debug_string() +
                                     " lies outside the " + std::to_string(data_.len()) +
                                     " bytes of the data section"));
  }
  MORVANE_ASSIGN_OR_RETURN(OwnedBytes compressed, data_.read_bytes_slice({range.start, range.end}));
  OwnedBytes block;
  // An uncompressed block is its stored bytes as they are.
  if (decompressor_.compressor() == Compressor::None) {
    block = std::move(compressed);
  } else {
    MORVANE_ASSIGN_OR_RETURN(block, decompressor_.decompress(compressed.as_slice()));
  }
  // The block is cached only after it decompresses, so a failing block is read again on the next
  // lookup.
  cache_->put(range.start, block);
  return block;
}

// A block is its documents, then one u32 LE start offset per document, then a u32 LE document
// count. For example, "abc" with offsets 0 and 2 and count 2 is 11 bytes: index_start = 11 - 4 - 8
// = 3, and pos 1 runs from offset 2 to index_start 3, giving "c".
Result<OwnedBytes, MorvaneError> block_read_index(const OwnedBytes& block, uint32_t pos) {
  const size_t block_len = block.len();
  if (block_len < 4) return Err(IoError::unexpected_eof());
  // The count is widened to 64 bits, so 4 * num_docs below cannot overflow for any stored count.
  const uint64_t num_docs = load_u32_le(block.data() + block_len - 4);
  // A position past the count is reported as a wrong block, and a position equal to it as end of
  // file.
  if (num_docs < pos) {
    return Err(MorvaneError::InternalError{"Attempted to read doc from wrong block"});
  }
  if (num_docs == pos) return Err(IoError::unexpected_eof());
  // The offset table must fit between the documents and the count.
  if (4 * num_docs > block_len - 4) return Err(offsets_corrupted());
  const size_t index_start = block_len - 4 - 4 * num_docs;
  const uint8_t* offsets = block.data() + index_start;
  const size_t start = load_u32_le(offsets + 4 * size_t{pos});
  // The last document ends where the offset table begins.
  const size_t end = pos + 1 == num_docs ? index_start : load_u32_le(offsets + 4 * (size_t{pos} + 1));
  // start <= end <= index_start keeps the slice inside the document bytes.
  if (start > end || end > index_start) return Err(offsets_corrupted());
  return block.slice({start, end});
}

Result<OwnedBytes, MorvaneError> StoreReader::get_document_bytes(DocId doc) const {
  MORVANE_ASSIGN_OR_RETURN(const Checkpoint checkpoint, block_checkpoint(doc));
  MORVANE_ASSIGN_OR_RETURN(const OwnedBytes block, read_block(checkpoint));
  // The position is doc relative to the first document of its block.
  return block_read_index(block, doc - checkpoint.doc_range.start);
}

Result<CompactDoc, MorvaneError> StoreReader::get(DocId doc) const {
  MORVANE_ASSIGN_OR_RETURN(const OwnedBytes bytes, get_document_bytes(doc));
  ByteReader reader = bytes.reader();
  MORVANE_ASSIGN_OR_RETURN(CompactDoc document,
                           deserialize_compact_doc(reader, doc_store_version_));
  return document;
}

Result<StackSource, IoError> StoreReader::stack_source() const {
  StackSource source;
  CheckpointCursor cursor = skip_index_.checkpoints();
  // Starting from the default checkpoint forces the first block to follow an empty range at
  // document 0 and byte 0.
  Checkpoint prev;  // ([0, 0), [0, 0)): the first block must start at zero.
  while (true) {
    MORVANE_ASSIGN_OR_RETURN(const std::optional<Checkpoint> checkpoint, cursor.next());
    if (!checkpoint.has_value()) break;
    // Besides following the previous block, each checkpoint's ranges must not end before they
    // start.
    if (!checkpoint->follows(prev) || checkpoint->doc_range.end < checkpoint->doc_range.start ||
        checkpoint->byte_range.end < checkpoint->byte_range.start) {
      return Err(IoError::invalid_data("doc store skip index is corrupted: block " +
                                       checkpoint->debug_string() + " does not follow " +
                                       prev.debug_string()));
    }
    source.checkpoints.push_back(*checkpoint);
    prev = *checkpoint;
  }
  // With no checkpoints prev stays at byte 0, so an empty skip index passes only over an empty
  // data section and gives num_docs 0.
  if (prev.byte_range.end != data_.len()) {
    return Err(IoError::invalid_data("doc store skip index is corrupted: blocks end at byte " +
                                     std::to_string(prev.byte_range.end) + " of a " +
                                     std::to_string(data_.len()) + "-byte data section"));
  }
  source.num_docs = prev.doc_range.end;
  // The whole data section is read into memory for the writer.
  MORVANE_ASSIGN_OR_RETURN(source.data, data_.read_bytes());
  return source;
}

// --- StoreDocIterator --------------------------------------------------------

bool StoreDocIterator::is_alive(DocId doc) const {
  // A monostate alive set counts every document as live.
  if (const auto* bits = std::get_if<const BitSet*>(&alive_)) return (*bits)->contains(doc);
  if (const auto* bits = std::get_if<const ReadOnlyBitSet*>(&alive_)) return (*bits)->contains(doc);
  return true;
}

bool StoreDocIterator::any_alive(const Checkpoint& checkpoint) const {
  if (std::holds_alternative<std::monostate>(alive_)) return true;
  // A block holds at most one document per 4 bytes of its offset table, and
  // LZ4 expands at most 255 times: larger ranges come from damaged files and
  // are left to the block's own checks.
  const uint64_t num_bytes = checkpoint.byte_range.end - checkpoint.byte_range.start;
  // Unsigned subtraction turns an inverted byte range into a huge count, which this check also
  // catches; read_block then rejects that range.
  if (num_bytes > reader_->data_num_bytes()) return true;
  // For example, an 8-byte block yields max_docs 510, so a checkpoint claiming a million documents
  // returns true without a million bit tests, and the block's count check then rejects it.
  const uint64_t max_docs = 255 * num_bytes / 4;
  if (uint64_t{checkpoint.doc_range.end} - checkpoint.doc_range.start > max_docs) return true;
  for (DocId doc = checkpoint.doc_range.start; doc < checkpoint.doc_range.end; ++doc) {
    if (is_alive(doc)) return true;
  }
  return false;
}

Result<std::optional<StoreDocIterator::StoredDoc>, MorvaneError> StoreDocIterator::next() {
  // failed_ makes a failure sticky: the error is returned once, and every later call reports the
  // end.
  if (failed_) return std::optional<StoredDoc>();
  auto result = advance();
  if (!result) failed_ = true;
  return result;
}

Result<std::optional<StoreDocIterator::StoredDoc>, MorvaneError> StoreDocIterator::advance() {
  if (!started_) {
    // The cursor is fetched on the first call, not in the constructor.
    checkpoints_ = reader_->block_checkpoints();
    started_ = true;
  }
  while (true) {
    // The current block is served until its document range is used up; an empty block_ means no
    // block is loaded.
    if (!block_.is_empty() && next_doc_ < checkpoint_.doc_range.end) {
      const DocId doc = next_doc_++;
      // Deleted documents are skipped without cutting their bytes out of the block.
      if (!is_alive(doc)) continue;
      MORVANE_ASSIGN_OR_RETURN(OwnedBytes bytes,
                               block_read_index(block_, doc - checkpoint_.doc_range.start));
      return std::optional<StoredDoc>(StoredDoc{doc, std::move(bytes)});
    }
    // The finished block is released before the next checkpoint is read, so an error or the end
    // leaves no block behind.
    block_ = OwnedBytes();
    MORVANE_ASSIGN_OR_RETURN(const std::optional<Checkpoint> checkpoint, checkpoints_.next());
    if (!checkpoint.has_value()) return std::optional<StoredDoc>();
    // The first checkpoint must start at document 0, and each later one must follow the one before
    // it.
    if (prev_checkpoint_.has_value() ? !checkpoint->follows(*prev_checkpoint_)
                                     : checkpoint->doc_range.start != 0) {
      return Err(IoError::invalid_data("doc store skip index is corrupted: block " +
                                       checkpoint->debug_string() + " out of sequence"));
    }
    // The checkpoint is recorded before the skip below, so skipped blocks still take part in the
    // sequence check.
    prev_checkpoint_ = checkpoint;
    // Empty document ranges and blocks with no live document are passed over without being read.
    if (checkpoint->doc_range.start >= checkpoint->doc_range.end || !any_alive(*checkpoint)) {
      continue;
    }
    MORVANE_ASSIGN_OR_RETURN(OwnedBytes block, reader_->read_block(*checkpoint));
    // A block shorter than 4 bytes counts as 0 documents, which never matches the nonempty range
    // required above.
    const uint64_t declared = block.len() >= 4 ? load_u32_le(block.data() + block.len() - 4) : 0;
    // Matching the count to the checkpoint keeps every position passed to block_read_index below
    // the block's count.
    if (declared != uint64_t{checkpoint->doc_range.end} - checkpoint->doc_range.start) {
      return Err(IoError::invalid_data("doc store block " + checkpoint->debug_string() +
                                       " holds " + std::to_string(declared) + " documents"));
    }
    checkpoint_ = *checkpoint;
    block_ = std::move(block);
    next_doc_ = checkpoint->doc_range.start;
  }
}

}  // namespace morvane::store
