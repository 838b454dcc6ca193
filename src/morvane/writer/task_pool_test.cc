#include "morvane/writer/task_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <memory>
#include <thread>
#include <vector>

namespace morvane::writer {
namespace {

using namespace std::chrono_literals;

void start_pool(TaskPool& pool, size_t threads, std::chrono::milliseconds idle_timeout) {
  std::vector<std::string> names;
  for (size_t i = 0; i < threads; ++i) names.push_back("pool_test_" + std::to_string(i));
  ASSERT_TRUE(pool.start(std::move(names), nullptr, "spawn failed", idle_timeout));
}

// Polls `condition` until it holds or 10 s pass.
template <class F>
bool eventually(F condition) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// One thread: tasks run one at a time in submission order, also when the
// thread ends between tasks for being idle and a new one takes over.
TEST(TaskPoolTest, OneThreadRunsTasksInOrderAcrossIdleEnds) {
  TaskPool pool;
  start_pool(pool, 1, 1ms);
  std::vector<int> order;
  std::atomic<int> running{0};
  std::atomic<int> overlaps{0};
  for (int round = 0; round < 20; ++round) {
    std::promise<void> done;
    for (int i = 0; i < 50; ++i) {
      ASSERT_TRUE(pool.submit([&, value = round * 50 + i] {
        if (running.fetch_add(1) != 0) ++overlaps;
        order.push_back(value);
        running.fetch_sub(1);
      }));
    }
    ASSERT_TRUE(pool.submit([&] { done.set_value(); }));
    done.get_future().wait();
    if (round % 5 == 0) {
      ASSERT_TRUE(eventually([&] { return pool.live_threads() == 0; }));
    }
  }
  EXPECT_EQ(overlaps.load(), 0);
  ASSERT_EQ(order.size(), 1000u);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(order[i], i);
}

// Threads start on demand up to the number of names, run tasks side by side,
// report themselves as pool threads, and end once idle.
TEST(TaskPoolTest, ThreadsStartOnDemandUpToTheLimitAndEndWhenIdle) {
  TaskPool pool;
  start_pool(pool, 3, 50ms);
  EXPECT_EQ(pool.live_threads(), 0u);
  EXPECT_FALSE(pool.on_pool_thread());
  std::latch all_running(3);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> on_pool{0};
  std::atomic<int> fourth_ran{0};
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(pool.submit([&] {
      on_pool += pool.on_pool_thread() ? 1 : 0;
      all_running.count_down();
      released.wait();
    }));
  }
  ASSERT_TRUE(pool.submit([&] { ++fourth_ran; }));
  all_running.wait();  // three at once: the limit is reached
  EXPECT_EQ(pool.live_threads(), 3u);
  EXPECT_EQ(fourth_ran.load(), 0);
  release.set_value();
  ASSERT_TRUE(eventually([&] { return fourth_ran.load() == 1; }));
  EXPECT_EQ(on_pool.load(), 3);
  ASSERT_TRUE(eventually([&] { return pool.live_threads() == 0; }));
}

// Shutdown drops what has not started (destroying it) and refuses new tasks.
TEST(TaskPoolTest, ShutdownDropsQueuedTasksAndRefusesNewOnes) {
  TaskPool pool;
  start_pool(pool, 1, TaskPool::DEFAULT_IDLE_TIMEOUT);
  std::promise<void> started;
  std::promise<void> release;
  ASSERT_TRUE(pool.submit([&] {
    started.set_value();
    release.get_future().wait();
  }));
  started.get_future().wait();
  auto witness = std::make_shared<int>(0);
  std::weak_ptr<int> watch = witness;
  bool ran = false;
  ASSERT_TRUE(pool.submit([&ran, witness] { ran = true; }));
  witness.reset();
  std::thread stopper([&] { pool.shutdown(); });
  ASSERT_TRUE(eventually([&] { return watch.expired(); }));  // dropped while the first runs
  release.set_value();
  stopper.join();
  EXPECT_FALSE(ran);
  EXPECT_FALSE(pool.submit([] {}));
  EXPECT_EQ(pool.live_threads(), 0u);
}

}  // namespace
}  // namespace morvane::writer
