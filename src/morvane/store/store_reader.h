// StoreReader: reads documents back from a document store (".store"
// payload: data section, skip index, StoreFooter; see store_writer.h and
// block_compressor.h).
//
// A document is found through the skip index, its block is decompressed
// (or taken from the block cache) and the document's bytes are cut out of
// the block with the block's offset table. Damaged files give errors, never
// reads outside the file or allocations sized by unchecked lengths.
//
// Owned by a segment reader; every method is const and may be called from
// any number of search threads at once (the block cache synchronises
// itself). Movable, not copyable: the cache is private to one reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <variant>

#include "morvane/common/bit_set.h"
#include "morvane/common/file_slice.h"
#include "morvane/common/io_error.h"
#include "morvane/common/owned_bytes.h"
#include "morvane/common/read_only_bit_set.h"
#include "morvane/common/result.h"
#include "morvane/error/morvane_error.h"
#include "morvane/schema/document/compact_doc.h"
#include "morvane/store/block_cache.h"
#include "morvane/store/block_compressor.h"
#include "morvane/store/checkpoint.h"
#include "morvane/store/compressors.h"
#include "morvane/store/skip_index.h"

namespace morvane::store {

// The live documents of an iteration: everything, or the set bits of a
// segment's alive bit set. The set must outlive the iteration.
using AliveSet = std::variant<std::monostate, const BitSet*, const ReadOnlyBitSet*>;

class StoreReader;

// Walks the documents of a store in doc id order, skipping those not in the
// alive set; blocks whose documents are all deleted are not read. Stands
// before the first document. The reader must outlive the iterator.
class StoreDocIterator {
 public:
  struct StoredDoc {
    DocId doc;
    OwnedBytes bytes;
  };

  // The next live document, nullopt after the last. A failure (read error,
  // damaged block or skip index) ends the iteration: later calls give nullopt.
  Result<std::optional<StoredDoc>, MorvaneError> next();

 private:
  friend class StoreReader;
  StoreDocIterator(const StoreReader& reader, AliveSet alive)
      : reader_(&reader), alive_(alive) {}

  Result<std::optional<StoredDoc>, MorvaneError> advance();
  bool is_alive(DocId doc) const;
  bool any_alive(const Checkpoint& checkpoint) const;

  const StoreReader* reader_;
  AliveSet alive_;
  CheckpointCursor checkpoints_;
  bool started_ = false;
  bool failed_ = false;
  std::optional<Checkpoint> prev_checkpoint_;
  Checkpoint checkpoint_;
  OwnedBytes block_;
  DocId next_doc_ = 0;
};

class StoreReader {
 public:
  // Opens the store payload; `cache_num_blocks` decompressed blocks are kept
  // (0: no cache). Failures: a payload shorter than the footer is
  // UnexpectedEof "File corrupted. The file is smaller than
  // Footer::SIZE_IN_BYTES (len=T)."; "Invalid doc store version N";
  // "unknown compressor id N"; a data section reaching past the skip index
  // and a damaged skip index header are InvalidData; read errors pass through.
  static Result<StoreReader, IoError> open(const FileSlice& store_file, size_t cache_num_blocks);

  StoreReader(StoreReader&&) = default;
  StoreReader& operator=(StoreReader&&) = default;

  // The stored fields of `doc`, decoded with this store's format version.
  // Failures: InvalidArgument "Failed to lookup Doc #<doc>" when no block
  // holds it; the block and decoding errors of get_document_bytes.
  Result<CompactDoc, MorvaneError> get(DocId doc) const;

  // The encoded bytes of `doc`, a view into its (cached) block. Failures:
  // the lookup error above; read and decompression errors; InternalError
  // "Attempted to read doc from wrong block" and UnexpectedEof "failed to
  // fill whole buffer" when the block holds fewer documents than its
  // checkpoint says; InvalidData for a damaged offset table.
  Result<OwnedBytes, MorvaneError> get_document_bytes(DocId doc) const;

  // The layer-0 checkpoint of the block holding `doc`. Failure: the lookup
  // error above, or a damaged skip index.
  Result<Checkpoint, MorvaneError> block_checkpoint(DocId doc) const;

  // The decompressed block of `checkpoint`, through the cache (one hit or
  // one miss). Failures: a byte range outside the data section
  // (InvalidData), read and decompression errors.
  Result<OwnedBytes, IoError> read_block(const Checkpoint& checkpoint) const;

  // The layer-0 checkpoints (one per block) in order.
  CheckpointCursor block_checkpoints() const { return skip_index_.checkpoints(); }

  // Every document, or the live ones, in doc id order.
  StoreDocIterator iter_raw(AliveSet alive = {}) const { return StoreDocIterator(*this, alive); }

  // This store's blocks and checkpoints, checked to cover the data section
  // exactly from document 0 on, for StoreWriter::stack. Failures: read
  // errors; InvalidData for checkpoints that do not chain.
  Result<StackSource, IoError> stack_source() const;

  CacheStats cache_stats() const { return cache_->stats(); }
  const Decompressor& decompressor() const { return decompressor_; }
  uint32_t doc_store_version() const { return doc_store_version_; }
  // Bytes of the data section and of the skip index, for space reports.
  size_t data_num_bytes() const { return data_.len(); }
  size_t skip_index_num_bytes() const { return skip_index_num_bytes_; }

 private:
  StoreReader(FileSlice data, SkipIndex skip_index, size_t skip_index_num_bytes,
              Decompressor decompressor, uint32_t version, size_t cache_num_blocks)
      : data_(std::move(data)),
        skip_index_(std::move(skip_index)),
        skip_index_num_bytes_(skip_index_num_bytes),
        decompressor_(decompressor),
        doc_store_version_(version),
        cache_(std::make_unique<BlockCache>(cache_num_blocks)) {}

  FileSlice data_;
  SkipIndex skip_index_;
  size_t skip_index_num_bytes_;
  Decompressor decompressor_;
  uint32_t doc_store_version_;
  std::unique_ptr<BlockCache> cache_;
};

// The bytes of document `pos` (0 = the block's first) of a decompressed
// block; failures as StoreReader::get_document_bytes.
Result<OwnedBytes, MorvaneError> block_read_index(const OwnedBytes& block, uint32_t pos);

}  // namespace morvane::store
