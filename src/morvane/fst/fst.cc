/*
 * Opens FST bytes after checking the header and footer, and looks up one key by walking nodes from
 * the root and summing transition outputs. open reads the version from the first eight bytes, and
 * the key count and root address from the last sixteen, then checks that they agree. get reports a
 * damaged node as Corrupt and a missing key as an empty optional.
 */
#include "morvane/fst/fst.h"

#include <string>

#include "morvane/common/little_endian.h"

namespace morvane::fst {

Result<Fst, FstError> Fst::open(OwnedBytes bytes) {
  const size_t len = bytes.len();
  if (len < HEADER_LEN + FOOTER_LEN) return Err(FstError::format());
  const uint8_t* data = bytes.data();
  FstData fst;
  fst.version = load_u64_le(data);
  if (fst.version != 1 && fst.version != 2) return Err(FstError::version(VERSION, fst.version));
  fst.fst_type = load_u64_le(data + 8);
  fst.num_keys = load_u64_le(data + len - 16);
  fst.root_addr = load_u64_le(data + len - 8);
  fst.bytes = std::move(bytes);
  if (fst.root_addr == EMPTY_ADDRESS) {
    // Root 0 is the empty final node: no key at all, or only the empty key.
    if (len != HEADER_LEN + FOOTER_LEN || fst.num_keys > 1) return Err(FstError::format());
    return Fst(std::move(fst));
  }
  // A written root holds at least one key and lies in the node area.
  Node root;
  if (fst.num_keys == 0 || !fst.node(fst.root_addr, root)) return Err(FstError::format());
  return Fst(std::move(fst));
}

Result<std::optional<uint64_t>, FstError> Fst::get(std::span<const uint8_t> key) const {
  if (data_.is_empty()) return std::optional<uint64_t>();
  Node node;
  if (!data_.node(data_.root_addr, node)) {
    return Err(FstError::corrupt("damaged node at address " + std::to_string(data_.root_addr)));
  }
  uint64_t out = 0;
  Transition t;
  for (const uint8_t b : key) {
    const uint32_t i = node.find_input(b);
    // A byte with no transition ends the lookup: the key is absent, not damaged.
    if (i == NO_TRANSITION) return std::optional<uint64_t>();
    if (!node.transition(i, t) || !data_.node(t.addr, node)) {
      return Err(FstError::corrupt("damaged node on the path of a key"));
    }
    out += t.out;
  }
  // Stopping on a non-final node means the key is only a prefix of stored keys. Otherwise the
  // value is the sum of the path's outputs plus the node's final output.
  if (!node.is_final()) return std::optional<uint64_t>();
  return std::optional<uint64_t>(out + node.final_output());
}

}  // namespace morvane::fst
