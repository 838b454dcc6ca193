// Executor: runs one task per argument and collects the results in argument
// order: either on the calling thread, one after another, or on a shared
// pool of named threads ("<prefix>0", "<prefix>1", ...).
//
// An Executor is a cheap handle (copies share the pool); map() may be called
// from any thread, also concurrently. The pool's threads are joined when the
// last handle is dropped. Tasks must not throw; a task that does is reported
// as a missing result.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "morvane/common/result.h"
#include "morvane/error/morvane_error.h"

namespace morvane {

class ThreadPool {
 public:
  // Starts `num_threads` threads named prefix + index. Failure: SystemError
  // with the thread library's message.
  static Result<std::shared_ptr<ThreadPool>, MorvaneError> create(size_t num_threads,
                                                                   const std::string& prefix);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Queues `task`; it runs on one of the pool's threads.
  void spawn(std::function<void()> task);
  size_t num_threads() const { return threads_.size(); }

 private:
  ThreadPool() = default;
  void run(size_t index, const std::string& name);

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;  // Guarded by mu_.
  bool stopping_ = false;                    // Guarded by mu_.
  std::vector<std::jthread> threads_;
};

class Executor {
 public:
  // Runs every task on the calling thread.
  static Executor single_thread() { return Executor(nullptr); }
  // A pool of `num_threads` threads named prefix + index. Failure:
  // SystemError carrying the pool's message.
  static Result<Executor, MorvaneError> multi_thread(size_t num_threads, const std::string& prefix);

  bool is_single_thread() const { return pool_ == nullptr; }

  // f(arg) for each argument; the results in argument order, or the first
  // error met (on the pool: the first error drained, tasks of later
  // arguments may have run). F returns Result<T, MorvaneError>.
  template <class T, class Arg, class F>
  Result<std::vector<T>, MorvaneError> map(F&& f, const std::vector<Arg>& args) const {
    std::vector<T> results;
    results.reserve(args.size());
    if (!pool_ || args.size() <= 1) {
      for (const Arg& arg : args) {
        Result<T, MorvaneError> result = f(arg);
        if (!result) return Err(std::move(result).error());
        results.push_back(std::move(result).value());
      }
      return results;
    }
    // One slot per argument; the scope ends when every task has reported.
    struct Shared {
      std::mutex mu;
      std::condition_variable done;
      size_t remaining = 0;
      std::vector<std::optional<Result<T, MorvaneError>>> slots;
    };
    auto shared = std::make_shared<Shared>();
    shared->remaining = args.size();
    shared->slots.resize(args.size());
    for (size_t i = 0; i < args.size(); ++i) {
      pool_->spawn([shared, i, &f, &args] {
        std::optional<Result<T, MorvaneError>> result;
        try {
          result.emplace(f(args[i]));
        } catch (...) {
          // A task that dies leaves its slot empty.
        }
        std::lock_guard lock(shared->mu);
        shared->slots[i] = std::move(result);
        if (--shared->remaining == 0) shared->done.notify_all();
      });
    }
    {
      std::unique_lock lock(shared->mu);
      shared->done.wait(lock, [&] { return shared->remaining == 0; });
    }
    bool missing = false;
    for (auto& slot : shared->slots) {
      if (!slot) {
        missing = true;
        continue;
      }
      if (!*slot) return Err(std::move(*slot).error());
      results.push_back(std::move(*slot).value());
    }
    if (missing) {
      return Err(MorvaneError(MorvaneError::InternalError{"One of the mapped execution failed."}));
    }
    return results;
  }

 private:
  explicit Executor(std::shared_ptr<ThreadPool> pool) : pool_(std::move(pool)) {}

  std::shared_ptr<ThreadPool> pool_;
};

}  // namespace morvane
