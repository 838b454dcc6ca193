// PathToUnorderedId: gives each JSON path of a segment a 32-bit id, in order
// of first appearance; at serialization the ids are remapped so that their
// order is the byte order of the paths.
//
// Owned by the segment writer's IndexingContext; single-threaded.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace morvane::indexer {

class PathToUnorderedId {
 public:
  // The id of `path` (encoded path bytes, no end byte), allocated on first
  // sight as the number of paths seen before.
  uint32_t get_or_allocate_unordered_id(std::string_view path) {
    auto it = ids_.find(path);
    if (it != ids_.end()) return it->second;
    const uint32_t id = static_cast<uint32_t>(paths_.size());
    paths_.emplace_back(path);
    ids_.emplace(paths_.back(), id);
    return id;
  }

  size_t len() const { return paths_.size(); }

  // The path of an unordered id.
  const std::string& path(uint32_t unordered_id) const { return paths_[unordered_id]; }

  // For every unordered id, its ordered id: the rank of its path in byte
  // order.
  std::vector<uint32_t> unordered_id_to_ordered_id() const;

  // Bytes held by the paths and the lookup table, roughly.
  size_t mem_usage() const;

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
  };
  std::vector<std::string> paths_;
  std::unordered_map<std::string, uint32_t, Hash, std::equal_to<>> ids_;
};

}  // namespace morvane::indexer
