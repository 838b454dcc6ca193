// UnfinishedNodes: the builder's stack of nodes along the most recently
// inserted key, root first.
//
// Entry i is the node reached by the key's first i bytes; every entry but
// the last has a pending last transition (input byte and output) whose
// target is entry i + 1, not compiled yet. Entries are reused across keys
// (their transition lists keep their capacity), so inserting does not
// allocate once the stack has reached the longest key's depth. Owned by one
// Builder; single-threaded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "morvane/fst/builder_node.h"

namespace morvane::fst {

class UnfinishedNodes {
 public:
  struct Entry {
    BuilderNode node;
    bool has_last = false;
    uint8_t last_inp = 0;
    uint64_t last_out = 0;
  };

  // The stack holds only the root: not final, no transitions.
  UnfinishedNodes();

  size_t len() const { return len_; }
  Entry& root() { return stack_[0]; }
  Entry& top() { return stack_[len_ - 1]; }

  // Walks the common prefix of `key` with the stack's pending transitions and
  // moves outputs so that each pending transition keeps min(its output, the
  // remaining value); the excess is pushed one level down. Returns the prefix
  // length and the value left for the key's remaining bytes.
  std::pair<size_t, uint64_t> find_common_prefix_and_set_output(std::span<const uint8_t> key,
                                                                uint64_t value);

  // Pushes one entry per byte of `suffix` (non-empty): the current top gets
  // the pending transition (suffix[0], value), later bytes output 0, and the
  // deepest new entry is final with final output 0. Requires: the top has no
  // pending transition.
  void add_suffix(std::span<const uint8_t> suffix, uint64_t value);

  // Appends the top's pending transition, now pointing at `addr`, to its
  // transition list. Requires: the top has a pending transition.
  void freeze_top_last(uint64_t addr);

  // Drops the top entry. Requires: len() > 1.
  void pop();

 private:
  Entry& push();

  std::vector<Entry> stack_;
  size_t len_ = 0;
};

}  // namespace morvane::fst
