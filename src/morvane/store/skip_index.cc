/*
 * Reads the layered skip index. open() parses the header (a layer count, then the cumulative layer
 * ends) and slices the body into one OwnedBytes per layer, coarsest first. seek() descends through
 * the layers: in each one it scans the checkpoints inside the byte range chosen by the layer above
 * until one covers the document. checkpoints() walks all of layer 0. CheckpointCursor decodes one
 * CheckpointBlock at a time from its ByteReader.
 */
#include "morvane/store/skip_index.h"

#include <string>

#include "morvane/common/vint.h"

namespace morvane::store {
namespace {

IoError corrupted(const std::string& what) {
  return IoError::invalid_data("doc store skip index is corrupted: " + what);
}

}  // namespace

Result<std::optional<Checkpoint>, IoError> CheckpointCursor::next() {
  if (pos_in_block_ == block_.checkpoints().size()) {
    // An empty reader here means every block has been read: the walk is over.
    if (reader_.is_empty()) return std::optional<Checkpoint>();
    auto block = CheckpointBlock::deserialize(reader_);
    if (!block) {
      // The cursor is emptied so that later calls return nullopt instead of rereading the damaged
      // bytes.
      reader_ = ByteReader();
      block_ = CheckpointBlock();
      pos_in_block_ = 0;
      return Err(std::move(block).error());
    }
    block_ = *block;
    pos_in_block_ = 0;
  }
  return std::optional<Checkpoint>(block_.checkpoints()[pos_in_block_++]);
}

Result<SkipIndex, IoError> SkipIndex::open(OwnedBytes bytes) {
  ByteReader reader = bytes.reader();
  uint64_t num_layers = 0;
  if (!read_vint(reader, num_layers)) return Err(vint_end_of_buffer_error());
  // Each layer size takes at least one byte: this bounds the allocation.
  if (num_layers > reader.len()) {
    return Err(corrupted(std::to_string(num_layers) + " layers in " +
                         std::to_string(reader.len()) + " bytes"));
  }
  std::vector<uint64_t> ends;
  ends.reserve(num_layers);
  for (uint64_t i = 0; i < num_layers; ++i) {
    uint64_t end = 0;
    if (!read_vint(reader, end)) return Err(vint_end_of_buffer_error());
    // Equal ends are allowed; they give an empty layer.
    if (!ends.empty() && end < ends.back()) return Err(corrupted("layer sizes decrease"));
    ends.push_back(end);
  }
  // The number of bytes the header took up.
  const size_t header_len = bytes.len() - reader.len();
  const uint64_t body_len = reader.len();
  // Zero layers require an empty body.
  if ((ends.empty() ? 0 : ends.back()) != body_len) {
    return Err(corrupted("layer sizes do not match the " + std::to_string(body_len) +
                         " bytes of the layers"));
  }
  std::vector<OwnedBytes> layers;
  layers.reserve(ends.size());
  uint64_t start = 0;
  for (const uint64_t end : ends) {
    // Layer i spans from the previous end to its own end, after the header. With a 3-byte header
    // and ends 7 and 31, layer 1 is bytes 3..10 and layer 0 is bytes 10..34.
    layers.push_back(bytes.slice({header_len + start, header_len + end}));
    start = end;
  }
  return SkipIndex(std::move(layers));
}

Result<std::optional<Checkpoint>, IoError> SkipIndex::seek(DocId doc) const {
  if (layers_.empty()) return std::optional<Checkpoint>();
  // The coarsest layer holds a single checkpoint block and is scanned whole.
  ByteRange range{0, layers_.front().len()};
  for (size_t layer = 0; layer < layers_.size(); ++layer) {
    const OwnedBytes& bytes = layers_[layer];
    // The range comes from the layer above, so it is checked before it can cut a subspan out of
    // this layer.
    if (range.start > range.end || range.end > bytes.len()) {
      return Err(corrupted("checkpoint points outside its layer"));
    }
    CheckpointCursor cursor(bytes.as_slice().subspan(range.start, range.end - range.start));
    std::optional<Checkpoint> found;
    while (true) {
      MORVANE_ASSIGN_OR_RETURN(std::optional<Checkpoint> checkpoint, cursor.next());
      if (!checkpoint.has_value()) break;
      if (checkpoint->doc_range.contains(doc)) {
        found = checkpoint;
        break;
      }
    }
    // A layer with no covering checkpoint means the document lies beyond the last block.
    if (!found.has_value()) return std::optional<Checkpoint>();
    if (layer + 1 == layers_.size()) return found;
    // The covering checkpoint's bytes are one checkpoint block of the next, finer layer.
    range = found->byte_range;
  }
  return std::optional<Checkpoint>();
}

CheckpointCursor SkipIndex::checkpoints() const {
  if (layers_.empty()) return CheckpointCursor();
  return CheckpointCursor(layers_.back().as_slice());
}

}  // namespace morvane::store
