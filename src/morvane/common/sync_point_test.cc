// Sync points: arrivals are counted only while a recorder exists, and a test
// thread can wait for another thread's arrivals with a deadline.
#include "morvane/common/sync_point.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace morvane {
namespace {

using std::chrono::milliseconds;

TEST(SyncPointTest, CountsArrivalsOnlyWhileARecorderExists) {
  sync_point("SyncPointTest::before");
  SyncPointRecorder recorder;
  EXPECT_EQ(recorder.count("SyncPointTest::before"), 0u);
  sync_point("SyncPointTest::a");
  sync_point("SyncPointTest::a");
  sync_point("SyncPointTest::b");
  EXPECT_EQ(recorder.count("SyncPointTest::a"), 2u);
  EXPECT_EQ(recorder.count("SyncPointTest::b"), 1u);
  EXPECT_EQ(recorder.count("SyncPointTest::c"), 0u);
}

TEST(SyncPointTest, StartsAfreshWithEachRecorder) {
  {
    SyncPointRecorder recorder;
    sync_point("SyncPointTest::a");
    EXPECT_EQ(recorder.count("SyncPointTest::a"), 1u);
  }
  sync_point("SyncPointTest::a");
  SyncPointRecorder recorder;
  EXPECT_EQ(recorder.count("SyncPointTest::a"), 0u);
}

TEST(SyncPointTest, WaitsForAnotherThreadsArrivals) {
  SyncPointRecorder recorder;
  std::thread worker([] {
    for (int i = 0; i < 3; ++i) sync_point("SyncPointTest::step");
  });
  EXPECT_TRUE(recorder.wait_for("SyncPointTest::step", 3, milliseconds(20000)));
  worker.join();
  EXPECT_EQ(recorder.count("SyncPointTest::step"), 3u);
  // A count that is never reached gives false once the deadline passed.
  EXPECT_FALSE(recorder.wait_for("SyncPointTest::step", 4, milliseconds(1)));
}

TEST(SyncPointDeathTest, OneRecorderAtATime) {
  SyncPointRecorder recorder;
  EXPECT_DEATH(SyncPointRecorder second, "one SyncPointRecorder at a time");
}

}  // namespace
}  // namespace morvane
