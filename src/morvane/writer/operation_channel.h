// The operation channel between the index writer and its indexing workers:
// a bounded multi-producer multi-consumer FIFO of document batches.
//
// The writer holds the one OperationSender (callers send through it under
// the writer's lock); every worker and the writer status hold an
// OperationReceiver (copies count as receivers). send() blocks while the
// channel is full and fails once every receiver is gone; recv() blocks
// while it is empty and gives nothing once the sender is gone and the
// batches are drained. Thread-safe; the state is guarded by one mutex.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "morvane/common/sync_point.h"
#include "morvane/indexer/operation.h"

namespace morvane::writer {

// Documents sent to the workers as one message; never empty.
using AddBatch = std::vector<indexer::AddOperation>;

// The capacity of the operation channel, in batches.
inline constexpr size_t OPERATION_CHANNEL_CAPACITY = 10'000;

inline constexpr std::string_view OPERATION_CHANNEL_FULL_SYNC_POINT =
    "OperationSender::send waits for room";

class OperationChannel {
 public:
  explicit OperationChannel(size_t capacity) : capacity_(capacity) {}

  bool send(AddBatch batch) {
    std::unique_lock lock(mu_);
    if (queue_.size() >= capacity_ && receivers_ > 0) sync_point(OPERATION_CHANNEL_FULL_SYNC_POINT);
    not_full_.wait(lock, [&] { return queue_.size() < capacity_ || receivers_ == 0; });
    if (receivers_ == 0) return false;
    queue_.push_back(std::move(batch));
    lock.unlock();
    not_empty_.notify_one();
    return true;
  }

  std::optional<AddBatch> recv() {
    std::unique_lock lock(mu_);
    not_empty_.wait(lock, [&] { return !queue_.empty() || sender_closed_; });
    if (queue_.empty()) return std::nullopt;
    AddBatch batch = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    not_full_.notify_one();
    return batch;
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
  void drop_receiver() {
    {
      std::lock_guard lock(mu_);
      --receivers_;
      if (receivers_ > 0) return;
    }
    not_full_.notify_all();
  }

 private:
  const size_t capacity_;
  std::mutex mu_;
  std::condition_variable not_full_;
  std::condition_variable not_empty_;
  std::deque<AddBatch> queue_;  // Guarded by mu_.
  bool sender_closed_ = false;  // Guarded by mu_.
  size_t receivers_ = 0;        // Guarded by mu_.
};

class OperationSender {
 public:
  explicit OperationSender(std::shared_ptr<OperationChannel> channel) : channel_(std::move(channel)) {}
  OperationSender(const OperationSender&) = delete;
  OperationSender& operator=(const OperationSender&) = delete;
  ~OperationSender() { channel_->close_sender(); }

  // Queues `batch`, waiting for room; false when no receiver is left.
  bool send(AddBatch batch) const { return channel_->send(std::move(batch)); }

 private:
  std::shared_ptr<OperationChannel> channel_;
};

class OperationReceiver {
 public:
  explicit OperationReceiver(std::shared_ptr<OperationChannel> channel) : channel_(std::move(channel)) {
    channel_->add_receiver();
  }
  OperationReceiver(const OperationReceiver& other) : channel_(other.channel_) {
    channel_->add_receiver();
  }
  OperationReceiver& operator=(const OperationReceiver&) = delete;
  ~OperationReceiver() { channel_->drop_receiver(); }

  // The next batch; nothing once the sender is gone and every batch taken.
  std::optional<AddBatch> recv() const { return channel_->recv(); }

 private:
  std::shared_ptr<OperationChannel> channel_;
};

inline std::pair<std::unique_ptr<OperationSender>, OperationReceiver> operation_channel(
    size_t capacity = OPERATION_CHANNEL_CAPACITY) {
  auto channel = std::make_shared<OperationChannel>(capacity);
  return {std::make_unique<OperationSender>(channel), OperationReceiver(channel)};
}

}  // namespace morvane::writer
