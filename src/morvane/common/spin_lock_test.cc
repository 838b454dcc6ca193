#include "morvane/common/spin_lock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace morvane {
namespace {

// More threads than cores, so that holders get preempted and waiters reach
// the yielding phase: a plain counter under the lock must still add up.
TEST(SpinLockTest, ExcludesConcurrentHolders) {
  constexpr int NUM_THREADS = 6;
  constexpr int INCREMENTS = 50000;
  SpinLock lock;
  uint64_t counter = 0;  // Guarded by lock.
  std::vector<std::thread> threads;
  for (int t = 0; t < NUM_THREADS; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < INCREMENTS; ++i) {
        std::lock_guard guard(lock);
        ++counter;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(counter, uint64_t{NUM_THREADS} * INCREMENTS);
}

TEST(SpinLockTest, TryLockFailsWhileHeld) {
  SpinLock lock;
  ASSERT_TRUE(lock.try_lock());
  EXPECT_FALSE(lock.try_lock());
  bool other_thread_got_it = true;
  std::thread([&] { other_thread_got_it = lock.try_lock(); }).join();
  EXPECT_FALSE(other_thread_got_it);
  lock.unlock();
  EXPECT_TRUE(lock.try_lock());
  lock.unlock();
}

}  // namespace
}  // namespace morvane
