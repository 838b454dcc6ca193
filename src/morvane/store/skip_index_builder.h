// SkipIndexBuilder: builds the layered skip index of a document store while
// its blocks are written, then serializes it on close.
//
// Layer 0 receives one checkpoint per compressed block. Each layer gathers
// its checkpoints into blocks of 8; when a block is full it is serialized
// (CheckpointBlock) at the end of the layer's buffer and the layer above
// receives one checkpoint covering it: the block's documents and the
// block's byte range within the layer's buffer. Layers are created on demand.
//
// Serialized form (see skip_index.h for the reader):
//   VInt                 number of layers L
//   L VInts              cumulative end offset of each layer's bytes, in the
//                        order the layers follow
//   layer bytes          coarsest layer first, layer 0 last
// Single owner; not thread-safe.
#pragma once

#include <optional>
#include <vector>

#include "morvane/common/write.h"
#include "morvane/store/checkpoint.h"

namespace morvane::store {

class LayerBuilder {
 public:
  LayerBuilder() { block_.reserve(16); }

  // Appends `checkpoint` to the current block; when the block reaches 8
  // checkpoints it is serialized and its checkpoint for the layer above is
  // returned. Requires: `checkpoint` follows the block's last checkpoint.
  std::optional<Checkpoint> push(const Checkpoint& checkpoint);

  // Appends `checkpoint` without serializing a full block (used while
  // closing, where the block is serialized right after).
  void append(const Checkpoint& checkpoint) { block_.push_back(checkpoint); }

  // Serializes the current block when it has checkpoints and returns its
  // checkpoint for the layer above; nullopt for an empty block.
  std::optional<Checkpoint> flush_block();

  const std::vector<uint8_t>& buffer() const { return buffer_; }

 private:
  std::vector<uint8_t> buffer_;
  std::vector<Checkpoint> block_;
};

class SkipIndexBuilder {
 public:
  // Adds the checkpoint of the next block to layer 0. Requires: it follows
  // the previous block's checkpoint ("assertion failed:
  // checkpoint.follows(prev_checkpoint)").
  void insert(const Checkpoint& checkpoint);

  // Flushes every layer bottom-up and writes the serialized skip index.
  // Failures are the writer's.
  IoResult serialize_into(Write& writer) &&;

  // Bytes held by the layers' buffers.
  size_t mem_usage() const;

 private:
  std::vector<LayerBuilder> layers_;
};

}  // namespace morvane::store
