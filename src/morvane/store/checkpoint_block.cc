/*
 * Encodes and decodes a checkpoint block as a run of VInts: the count, the first document and byte
 * starts, then each checkpoint's document and byte lengths. Decoding rebuilds absolute ranges from
 * running sums of those lengths and returns InvalidData for anything that would not fit in DocId
 * or uint64.
 */
#include "morvane/store/checkpoint_block.h"

#include <limits>
#include <string>

#include "morvane/common/check.h"
#include "morvane/common/vint.h"

namespace morvane::store {
namespace {

IoError corrupted(const std::string& what) {
  return IoError::invalid_data("doc store skip index is corrupted: " + what);
}

}  // namespace

void CheckpointBlock::serialize(std::span<const Checkpoint> checkpoints,
                                std::vector<uint8_t>& out) {
  // An empty or oversized span stops the program here rather than returning an error.
  MORVANE_CHECK(!checkpoints.empty() && checkpoints.size() <= MAX_CHECKPOINTS,
                "assertion failed: checkpoint block holds 1 to 8 checkpoints");
  VInt::serialize_into_vec(checkpoints.size(), out);
  VInt::serialize_into_vec(checkpoints.front().doc_range.start, out);
  VInt::serialize_into_vec(checkpoints.front().byte_range.start, out);
  for (const Checkpoint& checkpoint : checkpoints) {
    // Only lengths are stored, so the encoding relies on each checkpoint following the previous
    // one; the ends are restored as running sums.
    VInt::serialize_into_vec(checkpoint.doc_range.end - checkpoint.doc_range.start, out);
    VInt::serialize_into_vec(checkpoint.byte_range.end - checkpoint.byte_range.start, out);
  }
}

Result<CheckpointBlock, IoError> CheckpointBlock::deserialize(ByteReader& reader) {
  uint64_t len = 0;
  uint64_t doc = 0;
  uint64_t offset = 0;
  // Read in the same order that serialize writes them.
  if (!read_vint(reader, len) || !read_vint(reader, doc) || !read_vint(reader, offset)) {
    return Err(corrupted("checkpoint block header cut short"));
  }
  if (len == 0 || len > MAX_CHECKPOINTS) {
    return Err(corrupted("checkpoint block of " + std::to_string(len) + " checkpoints"));
  }
  CheckpointBlock block;
  block.len_ = static_cast<size_t>(len);
  for (size_t i = 0; i < block.len_; ++i) {
    uint64_t num_docs = 0;
    uint64_t num_bytes = 0;
    if (!read_vint(reader, num_docs) || !read_vint(reader, num_bytes)) {
      return Err(corrupted("checkpoint cut short"));
    }
    // The start is checked on its own first, then the sum as max minus start to avoid wrapping;
    // e.g. start 4294967290 with 6 documents gives 6 > 5, an error.
    if (doc > std::numeric_limits<DocId>::max() ||
        num_docs > std::numeric_limits<DocId>::max() - doc) {
      return Err(corrupted("document id beyond 32 bits"));
    }
    // The same wrap-free check for bytes: the offset plus the length must stay within uint64.
    if (num_bytes > std::numeric_limits<uint64_t>::max() - offset) {
      return Err(corrupted("byte offset beyond 64 bits"));
    }
    Checkpoint& checkpoint = block.checkpoints_[i];
    checkpoint.doc_range = {static_cast<DocId>(doc), static_cast<DocId>(doc + num_docs)};
    checkpoint.byte_range = {offset, offset + num_bytes};
    // Advancing both cursors makes the next checkpoint start where this one ends.
    doc += num_docs;
    offset += num_bytes;
  }
  return block;
}

}  // namespace morvane::store
