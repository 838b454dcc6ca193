// Warmer and WarmingState: optional caches that embedding code prepares for
// each new searcher, and the state that runs them and garbage-collects what
// they kept for generations no longer in use.
//
// Warmers are held weakly: one whose owner dropped it is forgotten. The
// state is one mutex; warming runs while it is held, so warmings are
// serialised. Without warmers nothing runs and no thread is created; with
// warmers a thread named "morvane-warm-gc" ticks once a second, owned by
// the state (stopped and joined when the state goes away).
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "morvane/common/result.h"
#include "morvane/error/morvane_error.h"
#include "morvane/reader/searcher.h"
#include "morvane/reader/searcher_generation.h"

namespace morvane {

class Warmer {
 public:
  virtual ~Warmer() = default;
  // Prepares caches for `searcher`. Called with the warming state locked.
  virtual Result<void, MorvaneError> warm(const Searcher& searcher) = 0;
  // Drops what was kept for generations not in `live_generations`.
  virtual void garbage_collect(
      const std::vector<std::shared_ptr<const SearcherGeneration>>& live_generations) = 0;
};

class WarmingState {
 public:
  // Failure: none at creation; the GC thread starts on first warming.
  static std::shared_ptr<WarmingState> create(size_t num_warming_threads,
                                              std::vector<std::weak_ptr<Warmer>> warmers,
                                              std::shared_ptr<GenerationInventory> inventory);
  ~WarmingState();

  // Runs every live warmer on `searcher` (on up to num_warming_threads
  // threads named "morvane-warm-<i>"). Failures: SystemError "Failed to
  // spawn warmer GC thread"; the first warmer error.
  Result<void, MorvaneError> warm_new_searcher_generation(const Searcher& searcher);

  // One garbage-collection step (what the GC thread does on each tick).
  void gc_step();

  bool gc_thread_started() const;

 private:
  WarmingState() = default;
  // Keeps the warmers whose owner still holds them; returns them. Requires
  // mu_ held.
  std::vector<std::shared_ptr<Warmer>> pruned_warmers_locked();

  mutable std::mutex mu_;
  // Guarded by mu_.
  size_t num_warming_threads_ = 1;
  std::vector<std::weak_ptr<Warmer>> warmers_;
  std::set<uint64_t> warmed_generation_ids_;
  std::jthread gc_thread_;
  std::shared_ptr<GenerationInventory> inventory_;
  std::weak_ptr<WarmingState> self_;
};

}  // namespace morvane
