// BoundedChannel: a FIFO queue of at most `capacity` messages between one
// sending and one receiving thread (the store writer and its compressor
// thread).
//
// send() waits while the queue is full and fails once the receiver has gone;
// recv() waits while it is empty and gives nullopt once the sender has gone
// and every message was taken. Either side closes its end explicitly; both
// ends wake the other. A sender that finds the queue full passes the sync
// point CHANNEL_FULL_SYNC_POINT before it waits. Thread-safe; all state
// guarded by mu_.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "morvane/common/sync_point.h"

namespace morvane::store {

inline constexpr std::string_view CHANNEL_FULL_SYNC_POINT = "BoundedChannel::send waits for room";

template <class T>
class BoundedChannel {
 public:
  explicit BoundedChannel(size_t capacity) : capacity_(capacity) {}

  // Queues `message`, waiting for room. False (message dropped) when the
  // receiver closed its end.
  bool send(T message) {
    std::unique_lock lock(mu_);
    if (queue_.size() >= capacity_ && !receiver_closed_) sync_point(CHANNEL_FULL_SYNC_POINT);
    not_full_.wait(lock, [&] { return queue_.size() < capacity_ || receiver_closed_; });
    if (receiver_closed_) return false;
    queue_.push_back(std::move(message));
    not_empty_.notify_one();
    return true;
  }

  // The oldest message, waiting for one; nullopt once the sender closed and
  // the queue is empty.
  std::optional<T> recv() {
    std::unique_lock lock(mu_);
    not_empty_.wait(lock, [&] { return !queue_.empty() || sender_closed_; });
    if (queue_.empty()) return std::nullopt;
    T message = std::move(queue_.front());
    queue_.pop_front();
    not_full_.notify_one();
    return message;
  }

  void close_sender() {
    std::lock_guard lock(mu_);
    sender_closed_ = true;
    not_empty_.notify_all();
  }

  // Drops the queued messages; later sends fail.
  void close_receiver() {
    std::lock_guard lock(mu_);
    receiver_closed_ = true;
    queue_.clear();
    not_full_.notify_all();
  }

 private:
  const size_t capacity_;
  std::mutex mu_;
  std::condition_variable not_full_;
  std::condition_variable not_empty_;
  std::deque<T> queue_;          // Guarded by mu_.
  bool sender_closed_ = false;   // Guarded by mu_.
  bool receiver_closed_ = false; // Guarded by mu_.
};

}  // namespace morvane::store
