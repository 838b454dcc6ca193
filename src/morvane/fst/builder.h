// Builder: writes a minimal acyclic FST mapping byte-string keys, given in
// strictly increasing order, to u64 values.
//
// Output layout: the FST bytes described in node.h. The 16-byte header is
// written at creation; nodes are written as soon as they can no longer
// change (children before parents); finish() writes the last nodes, the key
// count and the root address. Identical nodes are shared through the
// Registry; values are pushed towards the root so that shared prefixes carry
// the common part of their keys' values (a key's value is the sum of the
// outputs on its path plus the final output of its last node).
//
// The builder borrows its writer, which must outlive it, and buffers node
// bytes before handing them on. Single owner; not thread-safe. After an error
// from the writer the builder must be dropped; after a rejected key it stays
// usable and unchanged.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "morvane/common/result.h"
#include "morvane/common/write.h"
#include "morvane/fst/builder_node.h"
#include "morvane/fst/fst_error.h"
#include "morvane/common/key_bytes.h"
#include "morvane/fst/registry.h"
#include "morvane/fst/unfinished_nodes.h"

namespace morvane::fst {

class Builder {
 public:
  // Starts an FST on `writer` by writing its header (version 2, type 0).
  // Failures: the writer's, as FstErrorKind::Io.
  static Result<Builder, FstError> create(Write& writer);

  Builder(Builder&&) = default;
  Builder& operator=(Builder&&) = default;

  // Adds `key` with `value`. Requires: not finished. Failures: DuplicateKey
  // when key equals the previous key, OutOfOrder when it is smaller (nothing
  // is changed then); Io when writing finished nodes fails.
  Result<void, FstError> insert(std::span<const uint8_t> key, uint64_t value);
  Result<void, FstError> insert(std::string_view key, uint64_t value) {
    return insert(key_bytes(key), value);
  }

  // Writes the remaining nodes, the key count and the root address (root 0
  // when no key was inserted), then flushes the writer. Requires: not yet
  // finished. Failures: the writer's, as Io.
  Result<void, FstError> finish();

  uint64_t num_keys() const { return num_keys_; }
  // Bytes produced so far (handed to the writer or still buffered).
  uint64_t bytes_written() const { return written_; }

 private:
  explicit Builder(Write& writer);

  // Compiles every stack entry deeper than `depth`, deepest first, and
  // attaches the result to entry `depth`'s pending transition.
  Result<void, FstError> compile_from(size_t depth);
  // Returns the address of `node`, writing it unless it is the empty final
  // node or an identical node is in the registry.
  Result<uint64_t, FstError> compile(const BuilderNode& node);
  void write_node(const BuilderNode& node);
  Result<void, FstError> flush_buffer();

  Write* writer_;
  std::vector<uint8_t> buffer_;
  // Offset of the next byte to be produced (header included).
  uint64_t written_ = 0;
  // Address of the most recently written node, NONE_ADDRESS before the first.
  uint64_t last_addr_ = NONE_ADDRESS;
  UnfinishedNodes unfinished_;
  Registry registry_;
  std::vector<uint8_t> last_key_;
  bool has_last_key_ = false;
  bool finished_ = false;
  uint64_t num_keys_ = 0;
};

}  // namespace morvane::fst
