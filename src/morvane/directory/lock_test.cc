// Lock files exclude other processes, not only other descriptors.
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "morvane/directory/mmap_directory.h"
#include "morvane/directory/test_util.h"

namespace morvane {
namespace {

using testing::TempDir;
using testing::wait_until;

// One byte through a pipe; '\0' when the other end is closed.
char read_byte(int fd) {
  char byte = 0;
  ssize_t n;
  do {
    n = ::read(fd, &byte, 1);
  } while (n < 0 && errno == EINTR);
  return n == 1 ? byte : '\0';
}

void write_byte(int fd, char byte) {
  ssize_t n;
  do {
    n = ::write(fd, &byte, 1);
  } while (n < 0 && errno == EINTR);
}

// Runs in the forked child: takes the writer lock, reports 'L', waits for
// the parent's go-ahead, releases it and reports 'R'.
[[noreturn]] void hold_writer_lock_in_child(const std::filesystem::path& root, int to_parent,
                                            int from_parent) {
  auto directory = MmapDirectory::open(root);
  if (!directory) ::_exit(2);
  auto lock = directory->acquire_lock(INDEX_WRITER_LOCK);
  write_byte(to_parent, lock ? 'L' : 'F');
  if (!lock) ::_exit(3);
  if (read_byte(from_parent) != 'G') ::_exit(4);
  lock->release();
  write_byte(to_parent, 'R');
  ::_exit(0);
}

TEST(LockTest, WriterLockExcludesAnotherProcess) {
  TempDir temp;
  int to_parent[2];
  int to_child[2];
  ASSERT_EQ(::pipe(to_parent), 0);
  ASSERT_EQ(::pipe(to_child), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(to_parent[0]);
    ::close(to_child[1]);
    hold_writer_lock_in_child(temp.path(), to_parent[1], to_child[0]);
  }
  ::close(to_parent[1]);
  ::close(to_child[0]);
  ASSERT_EQ(read_byte(to_parent[0]), 'L') << "the child could not take the lock";

  auto directory = MmapDirectory::open(temp.path());
  ASSERT_TRUE(directory);

  const auto before = std::chrono::steady_clock::now();
  auto busy = directory->acquire_lock(INDEX_WRITER_LOCK);
  const auto took = std::chrono::steady_clock::now() - before;
  ASSERT_FALSE(busy);
  EXPECT_TRUE(busy.error().is<LockError::LockBusy>()) << busy.error().debug_string();
  EXPECT_LT(took, std::chrono::seconds(1)) << "a non-blocking lock must not wait";

  // A blocking lock on the same file waits for the child.
  constexpr Lock BLOCKING_WRITER_LOCK{INDEX_WRITER_LOCK.filepath, true};
  std::atomic<bool> acquired{false};
  std::jthread waiter([&] {
    auto lock = directory->acquire_lock(BLOCKING_WRITER_LOCK);
    EXPECT_TRUE(lock);
    acquired = true;
  });
  // Absence check: still blocked while the child holds the lock.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_FALSE(acquired.load());

  write_byte(to_child[1], 'G');
  EXPECT_EQ(read_byte(to_parent[0]), 'R');
  EXPECT_TRUE(wait_until([&] { return acquired.load(); }));
  waiter.join();

  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ::close(to_parent[0]);
  ::close(to_child[1]);

  // Once the child is gone the lock is free again without waiting.
  EXPECT_TRUE(directory->acquire_lock(INDEX_WRITER_LOCK));
}

}  // namespace
}  // namespace morvane
