// Registry: the builder's table of recently compiled nodes, through which
// identical nodes (shared suffixes) are written once.
//
// 10000 buckets of 2 cells, each cell a copy of a compiled node and its
// address (NONE_ADDRESS while the node is being written). A node hashes to
// one bucket (FNV-1a over 64-bit words: the final flag, the final output,
// then inp, out and addr of every transition); within the bucket the most
// recently used cell comes first; each cell keeps its node's hash, so a
// node is hashed once per lookup. A node that falls out of its bucket is
// simply written again later. Memory is bounded by the cell count; cells keep
// their transition lists' capacity, so a warm registry does not allocate.
// Owned by one Builder; single-threaded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "morvane/fst/builder_node.h"

namespace morvane::fst {

class Registry {
 public:
  static constexpr size_t TABLE_SIZE = 10000;
  static constexpr size_t MRU_SIZE = 2;

  Registry(size_t table_size = TABLE_SIZE, size_t mru_size = MRU_SIZE);

  struct Lookup {
    // True: `addr` is the address of an identical compiled node.
    bool found = false;
    uint64_t addr = NONE_ADDRESS;
    // On a miss: the cell now holding a copy of the node; give it the
    // node's address with set_addr once the node is written.
    size_t cell = 0;
  };

  // Finds a compiled node equal to `node`, or claims a cell for it (the
  // bucket's least recently used one) and moves that cell to the front.
  Lookup find(const BuilderNode& node);

  void set_addr(size_t cell, uint64_t addr) { cells_[cell].addr = addr; }

  // The FNV-1a style hash of a node (exposed for tests).
  static uint64_t hash(const BuilderNode& node);

 private:
  struct Cell {
    BuilderNode node;
    uint64_t addr = NONE_ADDRESS;
    // hash(node), compared first so that a mismatch does not read the
    // transition list (a second cache miss).
    uint64_t hash = 0;
  };

  size_t table_size_;
  size_t mru_size_;
  std::vector<Cell> cells_;
};

}  // namespace morvane::fst
