/*
 * Deduplicates builder nodes through a bucketed most-recently-used cache. find hashes the node and
 * scans that bucket's cells for an equal node that already has an address; on a hit it rotates
 * that cell to the front. On a miss it copies the node into the bucket's last cell, marks it
 * NONE_ADDRESS and rotates it to the front, returning that cell so the caller can record the
 * node's address with set_addr once it is written.
 */
#include "morvane/fst/registry.h"

#include <utility>

#include "morvane/common/check.h"

namespace morvane::fst {

namespace {

// These are the 64-bit FNV offset basis and prime; mixing whole 64-bit words instead of single
// bytes costs one multiply per field.
constexpr uint64_t FNV_OFFSET = 0xcbf29ce484222325ULL;
constexpr uint64_t FNV_PRIME = 0x100000001b3ULL;

inline uint64_t mix(uint64_t h, uint64_t word) { return (h ^ word) * FNV_PRIME; }

// Full equality is checked after the hash matches, since different nodes can share a hash.
bool same_node(const BuilderNode& a, const BuilderNode& b) {
  return a.is_final == b.is_final && a.final_output == b.final_output && a.trans == b.trans;
}

}  // namespace

// A zero size would make h % table_size_ divide by zero, or make first + mru_size_ - 1 wrap
// around.
Registry::Registry(size_t table_size, size_t mru_size)
    : table_size_(table_size), mru_size_(mru_size), cells_(table_size * mru_size) {
  MORVANE_CHECK(table_size > 0 && mru_size > 0, "assertion failed: registry is not empty");
}

uint64_t Registry::hash(const BuilderNode& node) {
  uint64_t h = FNV_OFFSET;
  h = mix(h, node.is_final ? 1 : 0);
  h = mix(h, node.final_output);
  for (const BuilderTransition& t : node.trans) {
    h = mix(h, t.inp);
    h = mix(h, t.out);
    h = mix(h, t.addr);
  }
  return h;
}

Registry::Lookup Registry::find(const BuilderNode& node) {
  const uint64_t h = hash(node);
  // Bucket b occupies cells [b * mru, (b + 1) * mru): with 10000 buckets of 2, h % 10000 == 37
  // gives cells 74 and 75.
  const size_t first = static_cast<size_t>(h % table_size_) * mru_size_;
  for (size_t i = 0; i < mru_size_; ++i) {
    Cell& cell = cells_[first + i];
    // A claimed cell still at NONE_ADDRESS never matches, so a node is not found while it is being
    // written.
    if (cell.addr != NONE_ADDRESS && cell.hash == h && same_node(cell.node, node)) {
      const uint64_t addr = cell.addr;
      // Move to the front, shifting the more recent cells down by one.
      for (size_t j = i; j > 0; --j) std::swap(cells_[first + j], cells_[first + j - 1]);
      return Lookup{true, addr, first};
    }
  }
  const size_t last = first + mru_size_ - 1;
  cells_[last].node.assign(node);
  cells_[last].addr = NONE_ADDRESS;
  cells_[last].hash = h;
  // After this rotation the claimed copy sits at `first`, which is the cell returned.
  for (size_t j = mru_size_ - 1; j > 0; --j) std::swap(cells_[first + j], cells_[first + j - 1]);
  return Lookup{false, NONE_ADDRESS, first};
}

}  // namespace morvane::fst
