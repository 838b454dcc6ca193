// TaskPool: up to N named threads running queued tasks in submission order
// (one thread: strictly one after another).
//
// Threads start on demand: a task submitted while no pool thread is idle
// starts one, up to the number of names given; a thread idle for
// `idle_timeout` ends. An index that is open but not written to therefore
// keeps no updater or merge thread alive, so a server with hundreds of open
// databases does not hold thousands of sleeping threads.
//
// Owned by the segment updater; submit() may be called from any thread,
// including the pool's own. shutdown() drops the tasks not started yet (so
// their result channels report a lost result), waits for the running ones
// and joins the threads; it must not be called from a pool thread. A task
// that throws is caught at the top of the thread and reported through the
// pool's handler.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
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

  static constexpr std::chrono::milliseconds DEFAULT_IDLE_TIMEOUT{10'000};

  TaskPool() = default;
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;
  ~TaskPool() { shutdown(); }

  // Readies the pool for at most names.size() threads; thread i is named
  // names[i] (the OS name is cut to 15 characters). No thread starts
  // before the first task. A thread that cannot be started is reported as
  // `spawn_error` (a log line) and its task waits for a running thread, or
  // is dropped when there is none. Requires: names is not empty.
  Result<void, MorvaneError> start(std::vector<std::string> names, PanicHandler on_panic,
                                   const std::string& spawn_error,
                                   std::chrono::milliseconds idle_timeout = DEFAULT_IDLE_TIMEOUT);

  // Queues `task`; false (task dropped) once the pool is shut down, or when
  // no thread could be started to run it.
  bool submit(Task task);

  // Stops the pool (see the header comment). Idempotent.
  void shutdown();

  // Whether the calling thread is one of this pool's.
  bool on_pool_thread() const;

  // Threads alive now (for tests and statistics).
  size_t live_threads() const;

 private:
  struct Worker {
    size_t slot;
    std::thread thread;
    bool finished = false;
  };

  void run(Worker* worker);
  // Joins the threads that ended by themselves. Requires: mu_ held.
  void reap_finished();

  PanicHandler on_panic_;
  std::vector<std::string> names_;
  std::string spawn_error_;
  std::chrono::milliseconds idle_timeout_ = DEFAULT_IDLE_TIMEOUT;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Task> queue_;          // Guarded by mu_.
  bool stopped_ = false;            // Guarded by mu_.
  size_t idle_ = 0;                 // Guarded by mu_: threads waiting for a task.
  std::vector<bool> slot_in_use_;   // Guarded by mu_: per name.
  std::list<Worker> workers_;       // Guarded by mu_.
};

}  // namespace morvane::writer
