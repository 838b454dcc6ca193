/*
 * Runs the live warmers on each new searcher and, from a thread started on the first warming that
 * has any, tells them to drop data for generations the inventory no longer lists. create() stores
 * a weak pointer to the state in self_. The GC thread captures that pointer, so the thread never
 * keeps the state alive. On each tick it locks the pointer and calls gc_step(). Warming and GC
 * both hold mu_, so they never overlap.
 */
#include "morvane/reader/warming.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <system_error>

#include "morvane/common/log.h"
#include "morvane/common/thread_name.h"

namespace morvane {

namespace {

constexpr std::string_view LOG_TARGET = "morvane::reader::warming";
constexpr std::chrono::seconds GC_PERIOD{1};

}  // namespace

std::shared_ptr<WarmingState> WarmingState::create(size_t num_warming_threads,
                                                   std::vector<std::weak_ptr<Warmer>> warmers,
                                                   std::shared_ptr<GenerationInventory> inventory) {
  std::shared_ptr<WarmingState> state(new WarmingState());
  state->num_warming_threads_ = num_warming_threads;
  state->warmers_ = std::move(warmers);
  state->inventory_ = std::move(inventory);
  state->self_ = state;
  return state;
}

// Otherwise the jthread destructor requests stop and joins. Here the thread is detached instead,
// and the stop request wakes it so it returns.
WarmingState::~WarmingState() {
  // The GC thread may drop the last reference itself; it cannot join itself.
  if (gc_thread_.joinable() && gc_thread_.get_id() == std::this_thread::get_id()) {
    gc_thread_.request_stop();
    gc_thread_.detach();
  }
}

bool WarmingState::gc_thread_started() const {
  std::lock_guard lock(mu_);
  return gc_thread_.joinable();
}

// Removes expired entries from warmers_ and returns strong references, which keep each warmer
// alive for the caller even if its owner drops it meanwhile.
std::vector<std::shared_ptr<Warmer>> WarmingState::pruned_warmers_locked() {
  std::vector<std::shared_ptr<Warmer>> live;
  std::vector<std::weak_ptr<Warmer>> kept;
  for (const auto& weak : warmers_) {
    if (auto warmer = weak.lock()) {
      kept.push_back(warmer);
      live.push_back(std::move(warmer));
    }
  }
  warmers_ = std::move(kept);
  return live;
}

Result<void, MorvaneError> WarmingState::warm_new_searcher_generation(const Searcher& searcher) {
  std::lock_guard lock(mu_);
  std::vector<std::shared_ptr<Warmer>> warmers = pruned_warmers_locked();
  if (warmers.empty()) return Ok();
  if (!gc_thread_.joinable()) {
    try {
      gc_thread_ = std::jthread([weak = self_](std::stop_token stop) {
        set_current_thread_name("morvane-warm-gc");
        std::mutex sleep_mu;
        std::condition_variable_any sleep_cv;
        for (;;) {
          {
            std::unique_lock sleep_lock(sleep_mu);
            // The predicate is always false, so this returns only after GC_PERIOD or once stop is
            // requested.
            sleep_cv.wait_for(sleep_lock, stop, GC_PERIOD, [] { return false; });
          }
          if (stop.stop_requested()) return;
          if (auto state = weak.lock()) state->gc_step();
        }
      });
    } catch (const std::system_error&) {
      return Err(MorvaneError(MorvaneError::SystemError{"Failed to spawn warmer GC thread"}));
    }
  }
  // The id is recorded before warming runs, so a generation whose warming fails is still tracked
  // for GC.
  warmed_generation_ids_.insert(searcher.generation().generation_id());
  // For example, 4 configured threads with 2 live warmers use 2 threads; a value of 1 or 0 keeps
  // the single-thread executor.
  const size_t num_threads = std::min(num_warming_threads_, warmers.size());
  Executor executor = Executor::single_thread();
  if (num_threads > 1) {
    MORVANE_ASSIGN_OR_RETURN(executor, Executor::multi_thread(num_threads, "morvane-warm-"));
  }
  MORVANE_TRY(executor.map<bool>(
      [&searcher](const std::shared_ptr<Warmer>& warmer) -> Result<bool, MorvaneError> {
        MORVANE_TRY(warmer->warm(searcher));
        return true;
      },
      warmers));
  return Ok();
}

void WarmingState::gc_step() {
  try {
    std::lock_guard lock(mu_);
    std::vector<std::shared_ptr<const SearcherGeneration>> live = inventory_->list();
    std::set<uint64_t> live_ids;
    for (const auto& generation : live) live_ids.insert(generation->generation_id());
    // For example, warmed {1, 2} with live {2, 3}: 1 is gone, so GC runs and warmed becomes {2,
    // 3}.
    bool all_live = true;
    for (uint64_t id : warmed_generation_ids_) all_live = all_live && live_ids.count(id) > 0;
    if (all_live) return;
    for (const auto& warmer : pruned_warmers_locked()) warmer->garbage_collect(live);
    warmed_generation_ids_ = std::move(live_ids);
  } catch (const std::exception& error) {
    log::get(LOG_TARGET).error("Panic in Warmer GC {}", error.what());
  } catch (...) {
    log::get(LOG_TARGET).error("Panic in Warmer GC {}", "unknown");
  }
}

}  // namespace morvane
