// FstData: the bytes of an opened FST with its parsed header and footer, as
// shared by Fst and its streams.
//
// Holds a zero-copy OwnedBytes view (co-owning the storage) and the fields
// validated when the FST was opened. Cheap to copy; immutable, so copies may
// be read from any thread.
#pragma once

#include <cstdint>

#include "morvane/common/owned_bytes.h"
#include "morvane/fst/node.h"

namespace morvane::fst {

struct FstData {
  OwnedBytes bytes;
  uint64_t version = VERSION;
  uint64_t fst_type = 0;
  uint64_t num_keys = 0;
  uint64_t root_addr = EMPTY_ADDRESS;

  // End (exclusive) of the node area.
  uint64_t nodes_end() const { return bytes.len() - FOOTER_LEN; }
  bool has_index() const { return version >= 2; }
  // An FST without keys is only its header and footer (root 0, no keys).
  bool is_empty() const { return num_keys == 0; }

  // Decodes the node at `addr`; false when it is damaged.
  bool node(uint64_t addr, Node& out) const {
    return Node::decode(bytes.data(), nodes_end(), addr, has_index(), out);
  }
};

}  // namespace morvane::fst
