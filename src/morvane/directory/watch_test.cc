// Watch callbacks, the meta file watcher, and watching through directories.
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "morvane/directory/crc32_hasher.h"
#include "morvane/directory/file_watcher.h"
#include "morvane/directory/mmap_directory.h"
#include "morvane/directory/ram_directory.h"
#include "morvane/directory/test_util.h"
#include "morvane/directory/watch_callback_list.h"

namespace morvane {
namespace {

using namespace std::chrono_literals;
using testing::bytes_of;
using testing::TempDir;
using testing::wait_until;

// Reads the calling thread's name; Linux keeps at most 15 characters of a thread name.
std::string current_thread_name() {
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof(name));
  return name;
}

TEST(WatchCallbackListTest, BroadcastCallsLiveCallbacksInOrderOnTheCallbacksThread) {
  WatchCallbackList list;
  std::mutex mu;
  std::vector<std::string> calls;
  std::vector<std::string> thread_names;
  // Each callback copies its own name but shares mu, calls and thread_names by reference, so all
  // appends happen under one lock.
  auto record = [&](std::string name) {
    return [&, name] {
      std::lock_guard lock(mu);
      calls.push_back(name);
      thread_names.push_back(current_thread_name());
    };
  };
  WatchSubscription first = list.subscribe(record("first"));
  WatchSubscription dropped = list.subscribe(record("dropped"));
  WatchSubscription last = list.subscribe(record("last"));
  EXPECT_EQ(list.num_live_callbacks(), 3u);

  // wait joins the callbacks thread, so calls is read here without taking mu.
  ASSERT_TRUE(list.broadcast().wait());
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "dropped", "last"}));

  // Replacing the subscription drops the only strong reference, leaving a dead weak entry that the
  // next broadcast prunes.
  dropped = WatchSubscription();
  calls.clear();
  ASSERT_TRUE(list.broadcast().wait());
  // Only the count and the absence are checked, since pruning may reorder the survivors.
  ASSERT_EQ(calls.size(), 2u) << "a dropped subscription is no longer called";
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "dropped"), 0);
  EXPECT_EQ(list.num_live_callbacks(), 2u);
  for (const std::string& name : thread_names) EXPECT_EQ(name, "watch-callbacks");
  // The flag is thread_local, and this test body runs on the test thread.
  EXPECT_FALSE(WatchCallbackList::on_callbacks_thread());
}

TEST(WatchCallbackListTest, BroadcastWithoutCallbacksCompletesAtOnce) {
  WatchCallbackList list;
  ASSERT_TRUE(list.broadcast().wait());
  {
    // The subscription dies at the end of this scope, so the next broadcast prunes the entry,
    // spawns no thread and never runs the failing callback.
    WatchSubscription gone = list.subscribe([] { FAIL() << "dropped before the broadcast"; });
  }
  ASSERT_TRUE(list.broadcast().wait());
  EXPECT_EQ(list.num_live_callbacks(), 0u);
}

TEST(WatchCallbackListTest, ThrowingCallbackFailsTheBroadcast) {
  WatchCallbackList list;
  std::atomic<int> after{0};
  // Registered first, with no dead entry to reorder the list, so it runs before `later`.
  WatchSubscription thrower = list.subscribe([] { throw std::runtime_error("boom"); });
  WatchSubscription later = list.subscribe([&] { ++after; });
  auto result = list.broadcast().wait();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(), "System error.'One of the callback panicked.'");
  EXPECT_EQ(after.load(), 0) << "the broadcast stops at the throwing callback";
}

TEST(FileWatcherTest, ChecksumCoversLinesWithoutTerminators) {
  TempDir temp;
  const std::filesystem::path path = temp.path() / "meta.json";
  struct Row {
    std::string name;
    std::string content;
    std::optional<uint32_t> expected;
  };
  // The three line-ending rows all expect the checksum of "abcd", so terminators are not hashed;
  // an empty file expects 0 and invalid UTF-8 expects no checksum.
  const std::vector<Row> rows = {
      {"unix lines", "ab\ncd\n", Crc32Hasher::of(bytes_of("abcd"))},
      {"windows lines", "ab\r\ncd", Crc32Hasher::of(bytes_of("abcd"))},
      {"no final newline", "abcd", Crc32Hasher::of(bytes_of("abcd"))},
      {"empty", "", 0u},
      {"invalid UTF-8 line", "ok\n\xff\xfe\n", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // the checksum is computed; trunc removes the previous row's content.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << row.content;
    EXPECT_EQ(FileWatcher::compute_checksum(path), row.expected);
  }
  EXPECT_EQ(FileWatcher::compute_checksum(temp.path() / "missing"), std::nullopt);
}

class FileWatcherPollingTest : public ::testing::Test {
 protected:
  const std::filesystem::path meta() const { return temp_.path() / "meta.json"; }

  void write_meta(const std::string& text) {
    // Written to a sibling file and then renamed over meta.json, so a poll never sees a
    // half-written file.
    std::ofstream(meta().native() + ".new", std::ios::binary) << text;
    std::filesystem::rename(meta().native() + ".new", meta());
  }

  // Waits until the watcher finished `n` more passes than it had when called.
  void wait_passes(const FileWatcher& watcher, uint64_t n) {
    // The target is taken before waiting, so passes already finished do not count toward n.
    const uint64_t target = watcher.completed_passes() + n;
    ASSERT_TRUE(wait_until([&] { return watcher.completed_passes() >= target; }));
  }

  TempDir temp_;
};

TEST_F(FileWatcherPollingTest, FiresOnceAtStartThenOnlyOnContentChanges) {
  write_meta("{\"opstamp\":1}\n");
  FileWatcher watcher(meta(), 10ms);
  std::atomic<int> fired{0};
  WatchSubscription subscription = watcher.watch([&] { ++fired; });
  ASSERT_TRUE(wait_until([&] { return fired.load() == 1; })) << "the first pass fires";

  write_meta("{\"opstamp\":1}\n");
  // Three full passes give the watcher time to read the rewritten file before fired is checked.
  wait_passes(watcher, 3);
  EXPECT_EQ(fired.load(), 1) << "identical content does not fire";

  write_meta("{\"opstamp\":2}\n");
  ASSERT_TRUE(wait_until([&] { return fired.load() == 2; }));
  wait_passes(watcher, 3);
  EXPECT_EQ(fired.load(), 2) << "one change fires once";

  subscription = WatchSubscription();
  write_meta("{\"opstamp\":3}\n");
  wait_passes(watcher, 3);
  EXPECT_EQ(fired.load(), 2) << "a dropped subscription is no longer called";
}

// meta.json does not exist when the watcher starts, so the early passes have nothing to fire on.
TEST_F(FileWatcherPollingTest, MissingFileFiresOnceItAppears) {
  FileWatcher watcher(meta(), 10ms);
  std::atomic<int> fired{0};
  WatchSubscription subscription = watcher.watch([&] { ++fired; });
  wait_passes(watcher, 3);
  EXPECT_EQ(fired.load(), 0);
  write_meta("{}\n");
  EXPECT_TRUE(wait_until([&] { return fired.load() == 1; }));
}

TEST_F(FileWatcherPollingTest, PollingThreadCarriesItsTruncatedName) {
  write_meta("{}\n");
  FileWatcher watcher(meta(), 10ms);
  WatchSubscription subscription = watcher.watch([] {});
  wait_passes(watcher, 1);
  bool found = false;
  // The polling thread is not reachable from here, so every thread of the process is scanned
  // through /proc, whose comm file holds the kernel's truncated name.
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string comm;
    std::getline(std::ifstream(task.path() / "comm"), comm);
    found = found || comm == "thread-morvane-";
  }
  EXPECT_TRUE(found) << "expected the first 15 characters of " << FileWatcher::THREAD_NAME;
}

TEST_F(FileWatcherPollingTest, SecondWatchReusesTheRunningThread) {
  write_meta("{}\n");
  FileWatcher watcher(meta(), 10ms);
  std::atomic<int> a{0};
  std::atomic<int> b{0};
  WatchSubscription first = watcher.watch([&] { ++a; });
  ASSERT_TRUE(wait_until([&] { return a.load() == 1; }));
  // Registered after the first pass has fired, so b is expected to see only the later change while
  // a sees both.
  WatchSubscription second = watcher.watch([&] { ++b; });
  write_meta("{\"changed\":true}\n");
  ASSERT_TRUE(wait_until([&] { return a.load() == 2 && b.load() == 1; }));
}

TEST(DirectoryWatchTest, MmapDirectoryNotifiesMetaChanges) {
  TempDir temp;
  auto directory = MmapDirectory::open(temp.path());
  ASSERT_TRUE(directory);
  // meta.json exists before watch is called, so the first pass fires once and the later write is a
  // content change that fires again.
  ASSERT_TRUE(directory->atomic_write("meta.json", bytes_of("{\"opstamp\":0}\n")));
  std::atomic<int> fired{0};
  auto subscription = directory->watch([&] { ++fired; });
  ASSERT_TRUE(subscription);
  ASSERT_TRUE(wait_until([&] { return fired.load() == 1; }));
  ASSERT_TRUE(directory->atomic_write("meta.json", bytes_of("{\"opstamp\":7}\n")));
  EXPECT_TRUE(wait_until([&] { return fired.load() == 2; }));
}

TEST(DirectoryWatchTest, RamDirectoryNotifiesOnMetaWritesOnly) {
  RamDirectory directory;
  std::atomic<int> fired{0};
  auto subscription = directory.watch([&] { ++fired; });
  ASSERT_TRUE(subscription);
  // Notification is synchronous here, so reading zero at once shows that other.json does not
  // notify at all, not that it notifies late.
  ASSERT_TRUE(directory.atomic_write("other.json", bytes_of("x")));
  EXPECT_EQ(fired.load(), 0);
  ASSERT_TRUE(directory.atomic_write("meta.json", bytes_of("x")));
  EXPECT_EQ(fired.load(), 1) << "callbacks finished when atomic_write returns";
}

TEST(DirectoryWatchTest, LastHandleDroppedInsideACallbackDoesNotDeadlock) {
  TempDir temp;
  auto opened = MmapDirectory::open(temp.path());
  ASSERT_TRUE(opened);
  ASSERT_TRUE(opened->atomic_write("meta.json", bytes_of("{}\n")));

  // The only handle lives in `slot`. Once armed, the callback destroys it on
  // the callbacks thread while the watcher thread waits for that broadcast.
  std::mutex mu;
  // The optional lets the callback move the handle out and destroy it. mu orders that swap against
  // the atomic_write below, which reaches slot under the same lock.
  std::optional<MmapDirectory> slot(std::move(*opened));
  std::atomic<bool> armed{false};
  std::atomic<int> fired{0};
  std::atomic<bool> destroyed{false};
  auto subscription = slot->watch([&] {
    ++fired;
    // Until armed, a firing only counts, so the start-up pass leaves the handle in place.
    if (!armed.load()) return;
    std::optional<MmapDirectory> last;
    {
      std::lock_guard lock(mu);
      last.swap(slot);
    }
    // The directory is destroyed on the callbacks thread; the test passes only if this returns and
    // destroyed is set before the deadline.
    last.reset();
    destroyed = true;
  });
  ASSERT_TRUE(subscription);
  ASSERT_TRUE(wait_until([&] { return fired.load() == 1; }));
  // Armed after the start-up firing, so the firing caused by the write below is the one that drops
  // the handle.
  armed = true;
  {
    std::lock_guard lock(mu);
    ASSERT_TRUE(slot->atomic_write("meta.json", bytes_of("{\"opstamp\":1}\n")));
  }
  EXPECT_TRUE(wait_until([&] { return destroyed.load(); }));
}

}  // namespace
}  // namespace morvane
