// The operation channel between the index writer and its indexing workers:
// a bounded multi-producer multi-consumer FIFO of document batches.
//
// The writer holds the one OperationSender (callers send through it under
// the writer's lock); every worker and the writer status hold an
// OperationReceiver (copies count as receivers). send() blocks while the
// channel is full and fails once every receiver is gone; recv() blocks
// while it is empty and gives nothing once the sender is gone and the
// batches are drained. Thread-safe (a BoundedChannel underneath).
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "morvane/common/bounded_channel.h"
#include "morvane/indexer/operation.h"

namespace morvane::writer {

// Documents sent to the workers as one message; never empty.
using AddBatch = std::vector<indexer::AddOperation>;

// The capacity of the operation channel, in batches.
inline constexpr size_t OPERATION_CHANNEL_CAPACITY = 10'000;

inline constexpr std::string_view OPERATION_CHANNEL_FULL_SYNC_POINT =
    "OperationSender::send waits for room";

using OperationChannel = BoundedChannel<AddBatch>;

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
  auto channel =
      std::make_shared<OperationChannel>(capacity, OPERATION_CHANNEL_FULL_SYNC_POINT, 0);
  return {std::make_unique<OperationSender>(channel), OperationReceiver(channel)};
}

}  // namespace morvane::writer
