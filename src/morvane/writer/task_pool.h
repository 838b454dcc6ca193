// TaskPool: a fixed set of named threads running queued tasks in submission
// order (one thread: strictly one after another).
//
// Owned by the segment updater; submit() may be called from any thread,
// including the pool's own. shutdown() drops the tasks not started yet (so
// their result channels report a lost result), waits for the running ones
// and joins the threads; it must not be called from a pool thread. A task
// that throws is caught at the top of the thread and reported through the
// pool's handler.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "morvane/common/result.h"
#include "morvane/error/morvane_error.h"

namespace morvane::writer {

class TaskPool {
 public:
  using Task = std::function<void()>;
  // Called on the pool thread with the exception's text ("UNKNOWN" for a
  // non-standard exception) when a task throws.
  using PanicHandler = std::function<void(const std::string&)>;

  TaskPool() = default;
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;
  ~TaskPool() { shutdown(); }

  // Starts `num_threads` threads; thread i is named names[i] (the OS name
  // is cut to 15 characters). Failure: `spawn_error` as a SystemError when a
  // thread cannot be started (the started ones are stopped again).
  Result<void, MorvaneError> start(std::vector<std::string> names, PanicHandler on_panic,
                                   const std::string& spawn_error);

  // Queues `task`; false (task dropped) once the pool is shut down.
  bool submit(Task task);

  // Stops the pool (see the header comment). Idempotent.
  void shutdown();

  // Whether the calling thread is one of this pool's.
  bool on_pool_thread() const;

 private:
  void run(const std::string& name);

  PanicHandler on_panic_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Task> queue_;  // Guarded by mu_.
  bool stopped_ = false;    // Guarded by mu_.
  std::vector<std::thread> threads_;
};

}  // namespace morvane::writer
