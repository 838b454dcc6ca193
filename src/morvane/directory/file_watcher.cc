/*
 * Polls one file on a background thread and broadcasts to the subscribed callbacks whenever a
 * checksum of its lines changes. The FileWatcher holds a shared_ptr to a Shared block, and the
 * polling thread holds its own copy of that pointer. The block carries the path, the interval, the
 * callback list, the state, the pass counter, and the mutex and condition variable used for
 * sleeping. The first watch() moves the state from NOT_STARTED to RUNNING and starts run(). The
 * destructor sets STOPPED, wakes the thread and joins it, or detaches it when a join could
 * deadlock. Each pass computes the checksum, broadcasts and waits if the checksum changed, counts
 * the pass, then sleeps until the interval ends or the watcher stops.
 */
#include "morvane/directory/file_watcher.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include "morvane/common/check.h"
#include "morvane/common/io_error.h"
#include "morvane/common/log.h"
#include "morvane/common/thread_name.h"
#include "morvane/common/utf8.h"
#include "morvane/directory/crc32_hasher.h"

namespace morvane {
namespace {

constexpr size_t READ_BUFFER_SIZE = 8192;

spdlog::logger& logger() { return log::get("morvane::directory::file_watcher"); }

// Feeds one line (its terminator already cut) to the hasher; false when it
// is not UTF-8.
bool hash_line(std::vector<uint8_t>& line, Crc32Hasher& hasher) {
  // Only one trailing '\r' is dropped, so "a\r\n" and "a\n" hash the same.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  // UTF-8 is checked before update(), so a rejected line adds nothing to the hash. The caller
  // stops at the first false.
  if (!is_valid_utf8(line)) return false;
  hasher.update(line);
  // Clearing lets the same vector collect the next line without reallocating.
  line.clear();
  return true;
}

}  // namespace

FileWatcher::FileWatcher(std::filesystem::path path, std::chrono::milliseconds poll_interval)
    : shared_(std::make_shared<Shared>()) {
  shared_->path = std::move(path);
  shared_->poll_interval = poll_interval;
}

FileWatcher::~FileWatcher() {
  {
    std::lock_guard lock(shared_->mu);
    // STOPPED is stored while holding mu, so the polling thread cannot test its wait predicate and
    // then miss the notify that follows.
    shared_->state.store(STOPPED);
  }
  shared_->wake.notify_all();
  std::jthread thread;
  {
    std::lock_guard lock(thread_mu_);
    // The thread is moved out under thread_mu_, the lock watch() holds while assigning it, so the
    // join below runs without holding that lock.
    thread = std::move(thread_);
  }
  // The thread is not joinable when watch() was never called.
  if (!thread.joinable()) return;
  // Joining from the polling thread itself, or from a callbacks thread the
  // polling thread may be waiting for, would deadlock; the thread owns its
  // share of the state and ends on its own after the current pass.
  if (std::this_thread::get_id() == thread.get_id() || WatchCallbackList::on_callbacks_thread()) {
    thread.detach();
  } else {
    thread.join();
  }
}

WatchSubscription FileWatcher::watch(WatchCallback callback) {
  WatchSubscription subscription = shared_->callbacks.subscribe(std::move(callback));
  int expected = NOT_STARTED;
  // Only the call that wins the swap from NOT_STARTED starts a thread. Later calls, and calls
  // after the destructor set STOPPED, only subscribe.
  if (shared_->state.compare_exchange_strong(expected, RUNNING)) {
    try {
      std::lock_guard lock(thread_mu_);
      // The lambda copies shared_, so a detached thread keeps Shared alive after the watcher is
      // gone.
      thread_ = std::jthread([shared = shared_]() { run(shared); });
    } catch (const std::system_error&) {
      detail::check_failed("Failed to spawn meta file watcher thread", __FILE__, __LINE__);
    }
  }
  return subscription;
}

uint64_t FileWatcher::completed_passes() const {
  // Acquire pairs with the release increment in run(), so a reader that sees the count also sees
  // that pass's effects.
  return shared_->completed_passes.load(std::memory_order_acquire);
}

std::optional<uint32_t> FileWatcher::compute_checksum(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    logger().warn("Failed to open meta file {}: {}", path.string(),
                  IoError::from_errno(errno).to_string());
    return std::nullopt;
  }
  Crc32Hasher hasher;
  std::vector<uint8_t> line;
  // A line may span several 8192-byte reads; its bytes build up in `line` until a '\n' arrives.
  std::vector<uint8_t> buffer(READ_BUFFER_SIZE);
  bool ok = true;
  while (ok) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      // A read interrupted by a signal is retried; any other read error makes the whole checksum
      // fail.
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    if (n == 0) break;
    // The loop stops at the first line that is not UTF-8, and the remaining bytes are ignored.
    for (ssize_t i = 0; i < n && ok; ++i) {
      if (buffer[static_cast<size_t>(i)] == '\n') {
        ok = hash_line(line, hasher);
      } else {
        line.push_back(buffer[static_cast<size_t>(i)]);
      }
    }
  }
  ::close(fd);
  // A last line without '\n' is still hashed. "a\nb" hashes "a" then "b", while "a" and "a\n" both
  // hash only "a" and so get the same checksum.
  if (ok && !line.empty()) ok = hash_line(line, hasher);
  if (!ok) return std::nullopt;
  return hasher.finalize();
}

void FileWatcher::run(const std::shared_ptr<Shared>& shared) {
  set_current_thread_name(THREAD_NAME);
  // recorded starts empty, so the first successful checksum always differs from it and always
  // broadcasts.
  std::optional<uint32_t> recorded;
  while (shared->state.load() == RUNNING) {
    const std::optional<uint32_t> checksum = compute_checksum(shared->path);
    // An unreadable or non-UTF-8 file gives no value, which neither broadcasts nor clears
    // recorded. If the file returns unchanged, no notification follows.
    if (checksum.has_value() && checksum != recorded) {
      logger().info("Meta file {} was modified", shared->path.string());
      recorded = checksum;
      // A failed broadcast (a throwing callback) does not stop the watcher.
      (void)shared->callbacks.broadcast().wait();
    }
    // The count is raised after the broadcast wait, so a reader that observes it knows that pass's
    // callbacks have finished.
    shared->completed_passes.fetch_add(1, std::memory_order_release);
    std::unique_lock lock(shared->mu);
    // The predicate covers spurious wakeups and ends the sleep early once the destructor sets
    // STOPPED.
    shared->wake.wait_for(lock, shared->poll_interval,
                          [&] { return shared->state.load() != RUNNING; });
  }
}

}  // namespace morvane
