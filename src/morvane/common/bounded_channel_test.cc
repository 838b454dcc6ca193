#include "morvane/common/bounded_channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "morvane/common/sync_point.h"

namespace morvane {
namespace {

constexpr std::string_view FULL = "BoundedChannelTest::full";

// Two senders and two receivers through a channel much smaller than the
// stream: every message arrives exactly once, each receiver sees each
// sender's messages in the order sent, and senders did wait for room (the
// hand-over between a full queue and its receivers is what is exercised).
TEST(BoundedChannelTest, SmallChannelDeliversEveryMessageOnceInOrder) {
  constexpr uint32_t PER_SENDER = 20'000;
  SyncPointRecorder recorder;
  BoundedChannel<std::pair<uint32_t, uint32_t>> channel(4, FULL, 2);
  std::vector<std::vector<std::pair<uint32_t, uint32_t>>> received(2);
  std::vector<std::thread> receivers;
  for (size_t r = 0; r < 2; ++r) {
    receivers.emplace_back([&, r] {
      while (auto message = channel.recv()) received[r].push_back(*message);
    });
  }
  {
    std::vector<std::jthread> senders;
    for (uint32_t s = 0; s < 2; ++s) {
      senders.emplace_back([&, s] {
        for (uint32_t i = 0; i < PER_SENDER; ++i) ASSERT_TRUE(channel.send({s, i}));
      });
    }
  }
  channel.close_sender();
  for (auto& thread : receivers) thread.join();

  std::vector<std::vector<uint32_t>> seen(2, std::vector<uint32_t>(PER_SENDER, 0));
  for (const auto& messages : received) {
    std::vector<int64_t> last(2, -1);
    for (const auto& [sender, seq] : messages) {
      EXPECT_GT(static_cast<int64_t>(seq), last[sender]) << "out of order from sender " << sender;
      last[sender] = seq;
      ++seen[sender][seq];
    }
  }
  for (uint32_t s = 0; s < 2; ++s) {
    for (uint32_t i = 0; i < PER_SENDER; ++i) {
      ASSERT_EQ(seen[s][i], 1u) << "sender " << s << " message " << i;
    }
  }
  EXPECT_GT(recorder.count(FULL), 0u);
}

// A sender waiting on a full queue is released (with false) when the last
// receiver goes; a receiver waiting on an empty one is released by a send,
// and after the sender closes it drains what is left and then gets nothing.
TEST(BoundedChannelTest, WaitersAreReleasedByTheOtherSide) {
  SyncPointRecorder recorder;
  {
    BoundedChannel<int> channel(2, FULL, 1);
    ASSERT_TRUE(channel.send(1));
    ASSERT_TRUE(channel.send(2));
    std::atomic<int> result{-1};
    std::thread sender([&] { result = channel.send(3) ? 1 : 0; });
    ASSERT_TRUE(recorder.wait_for(FULL, 1, std::chrono::seconds(10)));
    channel.drop_receiver();
    sender.join();
    EXPECT_EQ(result.load(), 0);
  }
  {
    BoundedChannel<int> channel(2, FULL, 1);
    std::optional<int> first;
    std::thread receiver([&] { first = channel.recv(); });
    ASSERT_TRUE(channel.send(7));
    receiver.join();
    EXPECT_EQ(first, 7);
    ASSERT_TRUE(channel.send(8));
    channel.close_sender();
    EXPECT_EQ(channel.recv(), 8);
    EXPECT_EQ(channel.recv(), std::nullopt);
  }
}

}  // namespace
}  // namespace morvane
