// Watch callbacks: WatchCallback, WatchSubscription, WatchCallbackList and
// the BroadcastHandle of one notification.
//
// A directory keeps a WatchCallbackList; subscribers register a callback and
// keep the returned WatchSubscription, the only strong reference: once it is
// dropped the callback is no longer called (a broadcast already running may
// still finish its call). broadcast() calls the live callbacks one after
// another, in registration order, on a new thread named "watch-callbacks";
// callbacks therefore never run on the caller's thread and never
// concurrently within one broadcast. The list is thread-safe; a
// BroadcastHandle is owned by the caller of broadcast() and joins the
// callbacks thread when waited on or destroyed.
#pragma once

#include <functional>
#include <memory>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "morvane/common/result.h"
#include "morvane/error/morvane_error.h"

namespace morvane {

// A shared function called when the watched file changes.
using WatchCallback = std::function<void()>;

// Keeps a callback registered while it lives. Move-only, single owner.
class WatchSubscription {
 public:
  WatchSubscription() = default;
  explicit WatchSubscription(std::shared_ptr<const WatchCallback> callback)
      : callback_(std::move(callback)) {}
  WatchSubscription(WatchSubscription&&) noexcept = default;
  WatchSubscription& operator=(WatchSubscription&&) noexcept = default;
  WatchSubscription(const WatchSubscription&) = delete;
  WatchSubscription& operator=(const WatchSubscription&) = delete;

  bool is_active() const { return callback_ != nullptr; }

 private:
  std::shared_ptr<const WatchCallback> callback_;
};

// One broadcast in flight. Waiting (or destroying the handle) joins the
// callbacks thread.
class BroadcastHandle {
 public:
  BroadcastHandle(BroadcastHandle&&) noexcept = default;
  BroadcastHandle& operator=(BroadcastHandle&&) noexcept = default;
  ~BroadcastHandle();

  // Waits until every callback returned. Failure: SystemError "One of the
  // callback panicked." when a callback threw or the thread could not start.
  Result<void, MorvaneError> wait();

 private:
  friend class WatchCallbackList;
  struct Outcome;
  BroadcastHandle(std::shared_ptr<Outcome> outcome, std::jthread thread);

  std::shared_ptr<Outcome> outcome_;
  std::jthread thread_;
};

class WatchCallbackList {
 public:
  WatchCallbackList() = default;
  WatchCallbackList(const WatchCallbackList&) = delete;
  WatchCallbackList& operator=(const WatchCallbackList&) = delete;

  // Registers `callback` (held weakly) and returns its subscription.
  WatchSubscription subscribe(WatchCallback callback);

  // Drops dead registrations and calls the live callbacks on a new
  // "watch-callbacks" thread. With no live callback the handle is already
  // complete.
  BroadcastHandle broadcast();

  // Live registrations (dead ones are only dropped by broadcast()).
  size_t num_live_callbacks() const;

  // True on a "watch-callbacks" thread: code that may run inside a callback
  // uses it to avoid joining a thread that is waiting for this one.
  static bool on_callbacks_thread();

 private:
  mutable std::shared_mutex mu_;
  std::vector<std::weak_ptr<const WatchCallback>> callbacks_;  // Guarded by mu_.
};

}  // namespace morvane
