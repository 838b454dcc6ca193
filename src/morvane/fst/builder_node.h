// BuilderNode: a node of the FST under construction, before it is written.
//
// Owned by the builder (its unfinished-node stack and its registry, which
// keeps copies of compiled nodes). Single-threaded, like the builder.
#pragma once

#include <cstdint>
#include <vector>

namespace morvane::fst {

// Address of the final node without transitions and without final output.
// It is never written; every other node's address is the offset of its state
// byte, which is at least 16 because the header comes first.
inline constexpr uint64_t EMPTY_ADDRESS = 0;
// Marks a node that is not compiled yet (no real node can start at byte 1).
inline constexpr uint64_t NONE_ADDRESS = 1;

struct BuilderTransition {
  uint8_t inp = 0;
  uint64_t out = 0;
  uint64_t addr = NONE_ADDRESS;

  friend bool operator==(const BuilderTransition&, const BuilderTransition&) = default;
};

struct BuilderNode {
  bool is_final = false;
  uint64_t final_output = 0;
  // In increasing input order.
  std::vector<BuilderTransition> trans;

  // Empties the node, keeping the transition list's capacity.
  void reset() {
    is_final = false;
    final_output = 0;
    trans.clear();
  }

  // Copies `other` into this node, reusing this node's capacity.
  void assign(const BuilderNode& other) {
    is_final = other.is_final;
    final_output = other.final_output;
    trans.assign(other.trans.begin(), other.trans.end());
  }

  friend bool operator==(const BuilderNode&, const BuilderNode&) = default;
};

}  // namespace morvane::fst
