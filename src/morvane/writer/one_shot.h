// One-shot result channels: a task hands its single result to whoever waits
// on it. The sending side may be copied (so that it fits in a std::function);
// when the last copy is destroyed without a value having been sent, the
// waiter learns that the result was lost.
//
// Thread-safe: the sender and the receiver may live on different threads.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace morvane::writer {

template <class T>
class OneShotReceiver;

template <class T>
class OneShotSender {
 public:
  // Delivers `value` unless a value was already sent. Returns whether it was
  // delivered.
  bool send(T value) const { return guard_->state->deliver(std::move(value)); }

 private:
  template <class U>
  friend std::pair<OneShotSender<U>, OneShotReceiver<U>> one_shot();

  struct State {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<T> value;  // Guarded by mu.
    bool done = false;       // Guarded by mu: sent, or every sender gone.

    bool deliver(T v) {
      {
        std::lock_guard lock(mu);
        if (done) return false;
        value.emplace(std::move(v));
        done = true;
      }
      cv.notify_all();
      return true;
    }
    void abandon() {
      {
        std::lock_guard lock(mu);
        done = true;
      }
      cv.notify_all();
    }
  };
  // Abandons the channel when the last sender copy goes.
  struct Guard {
    explicit Guard(std::shared_ptr<State> s) : state(std::move(s)) {}
    ~Guard() { state->abandon(); }
    std::shared_ptr<State> state;
  };

  explicit OneShotSender(std::shared_ptr<Guard> guard) : guard_(std::move(guard)) {}
  std::shared_ptr<Guard> guard_;
  friend class OneShotReceiver<T>;
};

template <class T>
class OneShotReceiver {
 public:
  // Waits for the value; nothing when every sender was destroyed first.
  std::optional<T> wait() {
    std::unique_lock lock(state_->mu);
    state_->cv.wait(lock, [&] { return state_->done; });
    return std::move(state_->value);
  }

 private:
  template <class U>
  friend std::pair<OneShotSender<U>, OneShotReceiver<U>> one_shot();
  using State = typename OneShotSender<T>::State;
  explicit OneShotReceiver(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

template <class T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> one_shot() {
  using State = typename OneShotSender<T>::State;
  using Guard = typename OneShotSender<T>::Guard;
  auto state = std::make_shared<State>();
  return {OneShotSender<T>(std::make_shared<Guard>(state)), OneShotReceiver<T>(state)};
}

}  // namespace morvane::writer
