// SkipIndex: the reader of the layered skip index written by
// SkipIndexBuilder (layout there). It finds the compressed block holding a
// document by descending from the coarsest layer to layer 0, decoding one
// checkpoint block per layer, and walks the layer-0 checkpoints in order.
//
// Opening checks the header (layer count, cumulative layer sizes that grow
// and end exactly at the end of the bytes); decoding errors inside the layers
// are found when a seek or a walk reaches them. Every failure is InvalidData
// (or the VInt decoder's "Reach end of buffer while reading VInt"); nothing
// is read outside the index bytes. Cheap to copy (it co-owns the bytes);
// immutable, so one index may be used from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "morvane/common/byte_reader.h"
#include "morvane/common/io_error.h"
#include "morvane/common/owned_bytes.h"
#include "morvane/common/result.h"
#include "morvane/store/checkpoint.h"
#include "morvane/store/checkpoint_block.h"

namespace morvane::store {

// Walks the checkpoints of a run of serialized checkpoint blocks. Stands
// before the first checkpoint; next() gives each in order, then nullopt.
// The bytes must outlive the cursor.
class CheckpointCursor {
 public:
  CheckpointCursor() = default;
  explicit CheckpointCursor(std::span<const uint8_t> blocks) : reader_(blocks) {}

  // The next checkpoint, nullopt after the last one; a damaged block is an
  // InvalidData error (the cursor then stays at its end).
  Result<std::optional<Checkpoint>, IoError> next();

 private:
  ByteReader reader_;
  CheckpointBlock block_;
  size_t pos_in_block_ = 0;
};

class SkipIndex {
 public:
  // An index without layers (a store without documents).
  SkipIndex() = default;

  // Reads the header. Failures: a VInt cut short, or layer sizes that do
  // not add up to the bytes after the header (InvalidData).
  static Result<SkipIndex, IoError> open(OwnedBytes bytes);

  size_t num_layers() const { return layers_.size(); }

  // The layer-0 checkpoint (one compressed block) whose documents contain
  // `doc`; nullopt when no block does (doc beyond the last document).
  // Failures: damaged layers, or a checkpoint pointing outside the layer
  // below.
  Result<std::optional<Checkpoint>, IoError> seek(DocId doc) const;

  // The layer-0 checkpoints, one per compressed block, in document order.
  // The index must outlive the cursor.
  CheckpointCursor checkpoints() const;

 private:
  explicit SkipIndex(std::vector<OwnedBytes> layers) : layers_(std::move(layers)) {}

  // Coarsest layer first, layer 0 last.
  std::vector<OwnedBytes> layers_;
};

}  // namespace morvane::store
