#include "morvane/indexer/path_to_unordered_id.h"

#include <algorithm>
#include <numeric>

namespace morvane::indexer {

// Sorts the ids by their paths, then inverts that permutation: paths c, a, b give by_path 1, 2, 0
// and ordered 2, 0, 1.
std::vector<uint32_t> PathToUnorderedId::unordered_id_to_ordered_id() const {
  std::vector<uint32_t> by_path(paths_.size());
  std::iota(by_path.begin(), by_path.end(), 0);
  std::sort(by_path.begin(), by_path.end(),
            [&](uint32_t a, uint32_t b) { return paths_[a] < paths_[b]; });
  std::vector<uint32_t> ordered(paths_.size());
  for (uint32_t rank = 0; rank < by_path.size(); ++rank) ordered[by_path[rank]] = rank;
  return ordered;
}

size_t PathToUnorderedId::mem_usage() const {
  // Counts string capacity rather than length, plus a fixed estimate per lookup entry.
  size_t total = paths_.capacity() * sizeof(std::string) + ids_.size() * 48;
  for (const std::string& path : paths_) total += path.capacity();
  return total;
}

}  // namespace morvane::indexer
