// FileWatcher: polls one file ("meta.json" of an index directory) and
// notifies subscribers when its content changes.
//
// Owned by the MmapDirectory state it belongs to (shared by all clones of
// that directory). The polling thread, "thread-morvane-meta-file-watcher"
// (the OS shows its first 15 characters), starts on the first watch() call.
// Each pass computes a CRC-32 over the file's lines (line terminators
// excluded); the first successful pass, and every pass whose checksum
// differs from the last one, broadcasts to the callbacks and waits for the
// broadcast to end before sleeping for the poll interval. Destroying the
// watcher stops the thread and joins it; only when the watcher is destroyed
// on that thread, or inside a callback it is waiting for, is the thread
// detached instead (it then ends after its current pass, holding its own
// share of the state). watch() may be called from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "morvane/directory/watch_callback_list.h"

namespace morvane {

class FileWatcher {
 public:
  static constexpr std::chrono::milliseconds POLL_INTERVAL{500};
  static constexpr std::string_view THREAD_NAME = "thread-morvane-meta-file-watcher";

  // A watcher of `path`, not started. `poll_interval` is the sleep between
  // passes.
  explicit FileWatcher(std::filesystem::path path,
                       std::chrono::milliseconds poll_interval = POLL_INTERVAL);
  ~FileWatcher();
  FileWatcher(const FileWatcher&) = delete;
  FileWatcher& operator=(const FileWatcher&) = delete;

  // Registers `callback` and starts the polling thread if it is not running
  // yet. Failing to start the thread stops the process ("Failed to spawn
  // meta file watcher thread").
  WatchSubscription watch(WatchCallback callback);

  // Polling passes finished so far (diagnostics and tests).
  uint64_t completed_passes() const;

  // The checksum of the file's lines, or nothing when it cannot be opened or
  // read or a line is not UTF-8.
  static std::optional<uint32_t> compute_checksum(const std::filesystem::path& path);

 private:
  static constexpr int NOT_STARTED = 0;
  static constexpr int RUNNING = 1;
  static constexpr int STOPPED = 2;

  // Everything the polling thread touches. The thread holds a reference, so
  // it stays valid even if the watcher must detach the thread (when it is
  // destroyed on that thread or on a callbacks thread it waits for).
  struct Shared {
    std::filesystem::path path;
    std::chrono::milliseconds poll_interval;
    WatchCallbackList callbacks;
    std::atomic<int> state{NOT_STARTED};
    std::atomic<uint64_t> completed_passes{0};
    std::mutex mu;
    std::condition_variable wake;  // Signalled (under mu) when state becomes STOPPED.
  };

  static void run(const std::shared_ptr<Shared>& shared);

  std::shared_ptr<Shared> shared_;
  std::mutex thread_mu_;
  std::jthread thread_;  // Guarded by thread_mu_. Started by the first watch().
};

}  // namespace morvane
