/*
 * Implements the thread pool behind a multi-thread Executor. create starts the workers, and spawn
 * queues a task under the mutex and wakes one worker. Each worker takes tasks until the pool is
 * stopping and its queue is empty. The destructor sets stopping_, wakes every worker and joins
 * them.
 */
#include "morvane/reader/executor.h"

#include <system_error>

#include "morvane/common/thread_name.h"

namespace morvane {

Result<std::shared_ptr<ThreadPool>, MorvaneError> ThreadPool::create(size_t num_threads,
                                                                     const std::string& prefix) {
  // Built with new because the constructor is private, which std::make_shared cannot reach; on a
  // throw below, this pointer's destructor joins the threads already started.
  std::shared_ptr<ThreadPool> pool(new ThreadPool());
  try {
    for (size_t i = 0; i < num_threads; ++i) {
      std::string name = prefix + std::to_string(i);
      // Each thread gets the raw pool pointer, which outlives it because the destructor joins
      // every thread before the pool's members go.
      pool->threads_.emplace_back([raw = pool.get(), i, name] { raw->run(i, name); });
    }
  } catch (const std::system_error& error) {
    // The destructor stops and joins the threads already started.
    return Err(MorvaneError(MorvaneError::SystemError{error.what()}));
  }
  return pool;
}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  threads_.clear();  // joins
}

void ThreadPool::spawn(std::function<void()> task) {
  {
    std::lock_guard lock(mu_);
    tasks_.push_back(std::move(task));
  }
  cv_.notify_one();
}

void ThreadPool::run(size_t /*index*/, const std::string& name) {
  set_current_thread_name(name);
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      // The queue can be empty here only once stopping_ is set, so tasks queued before destruction
      // still run before a worker exits.
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

Result<Executor, MorvaneError> Executor::multi_thread(size_t num_threads,
                                                      const std::string& prefix) {
  MORVANE_ASSIGN_OR_RETURN(std::shared_ptr<ThreadPool> pool,
                           ThreadPool::create(num_threads, prefix));
  return Executor(std::move(pool));
}

}  // namespace morvane
