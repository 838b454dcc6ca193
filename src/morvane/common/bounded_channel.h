// BoundedChannel: a FIFO queue of at most `capacity` messages between
// sending and receiving threads (the store writer and its compressor
// thread; the index writer and its indexing workers).
//
// send() waits while the queue is full and fails once no receiver is left;
// recv() waits while it is empty and gives nullopt once the sender has gone
// and every message was taken. A sender that found the queue full sleeps
// until it has drained to three quarters of its capacity, so a fast sender
// and a slow receiver do not wake each other for every message; either side
// is only signalled when the other is actually waiting. Receivers are counted (add_receiver /
// drop_receiver, or close_receivers for all at once); when the last one
// goes, the queued messages are dropped and waiting senders wake. A sender
// that finds the queue full passes the channel's sync point before it
// waits, so tests can catch it there. Thread-safe; all state guarded by mu_.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "morvane/common/sync_point.h"

namespace morvane {

template <class T>
class BoundedChannel {
 public:
  // `full_sync_point` must name static text.
  BoundedChannel(size_t capacity, std::string_view full_sync_point, size_t receivers)
      : capacity_(capacity),
        resume_level_(capacity == 0 ? 0 : capacity - std::max<size_t>(1, capacity / 4)),
        full_sync_point_(full_sync_point),
        receivers_(receivers) {}

  // Queues `message`, waiting for room. False (message dropped) when no
  // receiver is left.
  bool send(T message) {
    std::unique_lock lock(mu_);
    if (queue_.size() >= capacity_ && receivers_ > 0) {
      sync_point(full_sync_point_);
      ++waiting_senders_;
      not_full_.wait(lock, [&] { return queue_.size() <= resume_level_ || receivers_ == 0; });
      --waiting_senders_;
    }
    if (receivers_ == 0) return false;
    queue_.push_back(std::move(message));
    const bool wake = waiting_receivers_ > 0;
    lock.unlock();
    if (wake) not_empty_.notify_one();
    return true;
  }

  // The oldest message, waiting for one; nullopt once the sender closed and
  // the queue is empty.
  std::optional<T> recv() {
    std::unique_lock lock(mu_);
    if (queue_.empty() && !sender_closed_) {
      ++waiting_receivers_;
      not_empty_.wait(lock, [&] { return !queue_.empty() || sender_closed_; });
      --waiting_receivers_;
    }
    if (queue_.empty()) return std::nullopt;
    T message = std::move(queue_.front());
    queue_.pop_front();
    const bool wake = waiting_senders_ > 0 && queue_.size() <= resume_level_;
    lock.unlock();
    if (wake) not_full_.notify_all();
    return message;
  }

  void close_sender() {
    {
      std::lock_guard lock(mu_);
      sender_closed_ = true;
    }
    not_empty_.notify_all();
  }

  void add_receiver() {
    std::lock_guard lock(mu_);
    ++receivers_;
  }

  // One receiver fewer; the last one drops the queue.
  void drop_receiver() {
    std::deque<T> dropped;
    {
      std::lock_guard lock(mu_);
      if (receivers_ == 0 || --receivers_ > 0) return;
      dropped.swap(queue_);
    }
    not_full_.notify_all();
  }

  // Every receiver gone at once (idempotent); drops the queue.
  void close_receivers() {
    std::deque<T> dropped;
    {
      std::lock_guard lock(mu_);
      receivers_ = 0;
      dropped.swap(queue_);
    }
    not_full_.notify_all();
  }

 private:
  const size_t capacity_;
  // A full queue takes senders again once it is down to this many messages.
  const size_t resume_level_;
  const std::string_view full_sync_point_;
  std::mutex mu_;
  std::condition_variable not_full_;
  std::condition_variable not_empty_;
  std::deque<T> queue_;          // Guarded by mu_.
  bool sender_closed_ = false;   // Guarded by mu_.
  size_t receivers_;             // Guarded by mu_.
  size_t waiting_senders_ = 0;   // Guarded by mu_.
  size_t waiting_receivers_ = 0; // Guarded by mu_.
};

}  // namespace morvane
