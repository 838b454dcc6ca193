/*
 * Builds the skip index bottom-up. Each inserted checkpoint goes to layer 0. When a layer's block
 * fills to MAX_CHECKPOINTS, push serializes it and returns a covering checkpoint, which insert
 * carries up to the next layer, creating that layer when needed. serialize_into flushes the
 * partial blocks bottom-up, carrying each one upward, then writes the header and the layers,
 * coarsest first.
 */
#include "morvane/store/skip_index_builder.h"

#include "morvane/common/check.h"
#include "morvane/common/vint.h"
#include "morvane/store/checkpoint_block.h"

namespace morvane::store {

std::optional<Checkpoint> LayerBuilder::push(const Checkpoint& checkpoint) {
  if (!block_.empty()) {
    // A checkpoint out of order aborts the build instead of producing an index that seek would
    // misread.
    MORVANE_CHECK(checkpoint.follows(block_.back()),
                  "assertion failed: checkpoint.follows(prev_checkpoint)");
  }
  block_.push_back(checkpoint);
  if (block_.size() >= CheckpointBlock::MAX_CHECKPOINTS) return flush_block();
  return std::nullopt;
}

std::optional<Checkpoint> LayerBuilder::flush_block() {
  if (block_.empty()) return std::nullopt;
  const uint64_t start = buffer_.size();
  CheckpointBlock::serialize(block_, buffer_);
  // The covering checkpoint spans the documents of the whole block and the block's bytes, relative
  // to this layer's own buffer.
  const Checkpoint covering{{block_.front().doc_range.start, block_.back().doc_range.end},
                            {start, buffer_.size()}};
  block_.clear();
  return covering;
}

void SkipIndexBuilder::insert(const Checkpoint& checkpoint) {
  std::optional<Checkpoint> pending = checkpoint;
  // The carry stops at the first layer that does not fill a block. On the 64th insert, one block
  // of layer 0 and one of layer 1 fill, and layer 2 receives a checkpoint.
  for (size_t layer = 0; pending.has_value(); ++layer) {
    if (layer == layers_.size()) layers_.emplace_back();
    pending = layers_[layer].push(*pending);
  }
}

IoResult SkipIndexBuilder::serialize_into(Write& writer) && {
  // Whatever the top layer's flush produces is dropped: its single block is
  // read whole.
  std::optional<Checkpoint> pending;
  for (LayerBuilder& layer : layers_) {
    // push always flushes a block at 8, so this append leaves at most 8 checkpoints.
    if (pending.has_value()) layer.append(*pending);
    pending = layer.flush_block();
  }
  std::vector<uint8_t> header;
  VInt::serialize_into_vec(layers_.size(), header);
  uint64_t end_offset = 0;
  // The ends go coarsest first, to match the order the layer bytes are written in below.
  for (auto layer = layers_.rbegin(); layer != layers_.rend(); ++layer) {
    end_offset += layer->buffer().size();
    VInt::serialize_into_vec(end_offset, header);
  }
  MORVANE_TRY(writer.write_all(std::span<const uint8_t>(header)));
  for (auto layer = layers_.rbegin(); layer != layers_.rend(); ++layer) {
    MORVANE_TRY(writer.write_all(std::span<const uint8_t>(layer->buffer())));
  }
  return Ok();
}

size_t SkipIndexBuilder::mem_usage() const {
  size_t total = 0;
  // Capacity, not size: this counts what the buffers hold in memory.
  for (const LayerBuilder& layer : layers_) total += layer.buffer().capacity();
  return total;
}

}  // namespace morvane::store
