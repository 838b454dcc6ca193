// SearcherGeneration: which segments (with their delete opstamps) one
// searcher was built from, and its generation id; GenerationInventory: the
// registry of the generations some searcher still references.
//
// A generation is immutable and shared by its searcher and any copies. The
// inventory is thread-safe and holds its entries weakly.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "morvane/index/segment_id.h"
#include "morvane/index/segment_meta.h"

namespace morvane {

class SearcherGeneration {
 public:
  using Segments = std::map<SegmentId, std::optional<Opstamp>>;

  SearcherGeneration(Segments segments, uint64_t generation_id)
      : segments_(std::move(segments)), generation_id_(generation_id) {}

  const Segments& segments() const { return segments_; }
  uint64_t generation_id() const { return generation_id_; }

 private:
  Segments segments_;
  uint64_t generation_id_;
};

class GenerationInventory {
 public:
  // Registers `generation` and returns the tracked (shared) handle.
  std::shared_ptr<const SearcherGeneration> track(SearcherGeneration generation);
  // The generations still referenced somewhere, in registration order.
  std::vector<std::shared_ptr<const SearcherGeneration>> list() const;

 private:
  mutable std::mutex mu_;
  // Guarded by mu_; expired entries are pruned on the way.
  mutable std::vector<std::weak_ptr<const SearcherGeneration>> items_;
};

}  // namespace morvane
