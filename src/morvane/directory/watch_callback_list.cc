/*
 * Runs the callbacks registered with a list. The list holds only weak pointers, so each callback
 * lives as long as its WatchSubscription. broadcast snapshots the live ones as strong pointers
 * under the lock and calls them on a new thread. The shared Outcome flag, set only when every
 * callback returned, is what BroadcastHandle::wait reads after joining that thread.
 */
#include "morvane/directory/watch_callback_list.h"

#include <atomic>
#include <mutex>
#include <system_error>

#include "morvane/common/log.h"
#include "morvane/common/thread_name.h"

namespace morvane {
namespace {

constexpr std::string_view CALLBACKS_THREAD_NAME = "watch-callbacks";
constexpr std::string_view CALLBACK_PANICKED = "One of the callback panicked.";

// Set only on the callbacks thread, so on_callbacks_thread reports false everywhere else.
thread_local bool t_on_callbacks_thread = false;

spdlog::logger& logger() { return log::get("morvane::directory::watch_callback_list"); }

}  // namespace

struct BroadcastHandle::Outcome {
  std::atomic<bool> completed{false};
};

BroadcastHandle::BroadcastHandle(std::shared_ptr<Outcome> outcome, std::jthread thread)
    : outcome_(std::move(outcome)), thread_(std::move(thread)) {}

BroadcastHandle::~BroadcastHandle() {
  if (thread_.joinable()) thread_.join();
}

Result<void, MorvaneError> BroadcastHandle::wait() {
  if (thread_.joinable()) thread_.join();
  // A handle whose thread could not start, or a moved-from handle with no outcome, reports the
  // same failure as a throwing callback.
  if (outcome_ != nullptr && outcome_->completed.load(std::memory_order_acquire)) return Ok();
  return Err(MorvaneError::SystemError{std::string(CALLBACK_PANICKED)});
}

WatchSubscription WatchCallbackList::subscribe(WatchCallback callback) {
  auto shared = std::make_shared<const WatchCallback>(std::move(callback));
  {
    std::unique_lock lock(mu_);
    callbacks_.push_back(shared);
  }
  return WatchSubscription(std::move(shared));
}

size_t WatchCallbackList::num_live_callbacks() const {
  std::shared_lock lock(mu_);
  size_t live = 0;
  for (const auto& weak : callbacks_) live += weak.expired() ? 0 : 1;
  return live;
}

bool WatchCallbackList::on_callbacks_thread() { return t_on_callbacks_thread; }

BroadcastHandle WatchCallbackList::broadcast() {
  std::vector<std::shared_ptr<const WatchCallback>> live;
  {
    std::unique_lock lock(mu_);
    // Dead entries are dropped by swapping with the last element, so the
    // order of the survivors is only approximately the registration order.
    size_t i = 0;
    // For example, [A, dead, C, D] becomes [A, D, C]: D is swapped into the dead slot and checked
    // next, because i does not advance.
    while (i < callbacks_.size()) {
      if (auto strong = callbacks_[i].lock()) {
        live.push_back(std::move(strong));
        ++i;
      } else {
        std::swap(callbacks_[i], callbacks_.back());
        callbacks_.pop_back();
      }
    }
  }
  auto outcome = std::make_shared<BroadcastHandle::Outcome>();
  if (live.empty()) {
    outcome->completed.store(true, std::memory_order_release);
    return BroadcastHandle(std::move(outcome), std::jthread());
  }
  try {
    // The thread holds its own strong pointers, so the callbacks stay alive through the calls even
    // if their subscriptions are dropped meanwhile.
    std::jthread thread([outcome, live = std::move(live)]() mutable {
      set_current_thread_name(CALLBACKS_THREAD_NAME);
      t_on_callbacks_thread = true;
      bool all_returned = true;
      for (const auto& callback : live) {
        try {
          (*callback)();
        } catch (...) {
          // A throwing callback ends the broadcast; the waiter learns it
          // from the missing completion.
          all_returned = false;
          break;
        }
      }
      // The last references to callbacks (and whatever they capture) go
      // away here, on this thread, before the waiter is released.
      live.clear();
      if (all_returned) outcome->completed.store(true, std::memory_order_release);
    });
    return BroadcastHandle(std::move(outcome), std::move(thread));
  } catch (const std::system_error& error) {
    logger().error("Failed to spawn thread to call watch callbacks. Cause: {}", error.what());
    return BroadcastHandle(std::move(outcome), std::jthread());
  }
}

}  // namespace morvane
