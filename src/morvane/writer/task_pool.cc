#include "morvane/writer/task_pool.h"

#include <exception>
#include <system_error>

#include "morvane/common/check.h"
#include "morvane/common/thread_name.h"

namespace morvane::writer {

Result<void, MorvaneError> TaskPool::start(std::vector<std::string> names, PanicHandler on_panic,
                                           const std::string& spawn_error) {
  on_panic_ = std::move(on_panic);
  for (std::string& name : names) {
    try {
      threads_.emplace_back([this, name = std::move(name)] { run(name); });
    } catch (const std::system_error&) {
      shutdown();
      return Err(MorvaneError(MorvaneError::SystemError{spawn_error}));
    }
  }
  return Ok();
}

bool TaskPool::submit(Task task) {
  {
    std::lock_guard lock(mu_);
    if (stopped_) return false;
    queue_.push_back(std::move(task));
  }
  cv_.notify_one();
  return true;
}

void TaskPool::shutdown() {
  std::deque<Task> dropped;
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
    dropped.swap(queue_);
  }
  cv_.notify_all();
  // Destroyed outside the lock: a dropped task's captures may submit or
  // wake others.
  dropped.clear();
  MORVANE_CHECK(!on_pool_thread(), "assertion failed: a pool is not shut down by its own thread");
  for (std::thread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  threads_.clear();
}

bool TaskPool::on_pool_thread() const {
  const std::thread::id self = std::this_thread::get_id();
  for (const std::thread& thread : threads_) {
    if (thread.get_id() == self) return true;
  }
  return false;
}

void TaskPool::run(const std::string& name) {
  set_current_thread_name(name);
  while (true) {
    Task task;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return stopped_ || !queue_.empty(); });
      if (stopped_) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    try {
      task();
    } catch (const std::exception& e) {
      if (on_panic_) on_panic_(e.what());
    } catch (...) {
      if (on_panic_) on_panic_("UNKNOWN");
    }
  }
}

}  // namespace morvane::writer
