/*
 * Runs queued tasks on named threads started on demand. submit() queues a task and either wakes an
 * idle thread or starts one in the first free name slot. Each thread's run() loop takes tasks
 * until the pool stops or none arrives within the idle timeout. One mutex guards all pool state,
 * and threads that ended are joined by a later submit() or shutdown().
 */
#include "morvane/writer/task_pool.h"

#include <exception>
#include <system_error>

#include "morvane/common/check.h"
#include "morvane/common/log.h"
#include "morvane/common/thread_name.h"

namespace morvane::writer {
namespace {

// The pool whose task the calling thread runs, if any.
thread_local const TaskPool* current_pool = nullptr;

spdlog::logger& logger() { return log::get("morvane::writer::task_pool"); }

}  // namespace

Result<void, MorvaneError> TaskPool::start(std::vector<std::string> names, PanicHandler on_panic,
                                           const std::string& spawn_error,
                                           std::chrono::milliseconds idle_timeout) {
  MORVANE_CHECK(!names.empty(), "assertion failed: a pool has at least one thread");
  std::lock_guard lock(mu_);
  on_panic_ = std::move(on_panic);
  names_ = std::move(names);
  spawn_error_ = spawn_error;
  idle_timeout_ = idle_timeout;
  slot_in_use_.assign(names_.size(), false);
  return Ok();
}

bool TaskPool::submit(Task task) {
  std::unique_lock lock(mu_);
  if (stopped_ || names_.empty()) return false;
  queue_.push_back(std::move(task));
  // Enough threads are waiting to take every queued task, this one included, so waking one is
  // enough; e.g. two idle threads and one queued task start no new thread.
  if (idle_ >= queue_.size()) {
    lock.unlock();
    cv_.notify_one();
    return true;
  }
  reap_finished();
  size_t slot = 0;
  while (slot < slot_in_use_.size() && slot_in_use_[slot]) ++slot;
  if (slot == slot_in_use_.size()) return true;  // every thread busy: the task waits its turn
  // std::list keeps this element's address fixed while other workers are added or erased, so the
  // new thread can hold a pointer to it.
  Worker& worker = workers_.emplace_back(Worker{slot, std::thread(), false});
  try {
    worker.thread = std::thread([this, w = &worker] { run(w); });
  } catch (const std::system_error& error) {
    workers_.pop_back();
    logger().error("{}: {}", spawn_error_, error.what());
    // With no live thread the task would never run, so it is taken back off the queue and the
    // caller gets false.
    if (workers_.empty()) {
      queue_.pop_back();
      return false;
    }
    return true;
  }
  slot_in_use_[slot] = true;
  return true;
}

void TaskPool::reap_finished() {
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (!it->finished) {
      ++it;
      continue;
    }
    // A finished worker touches nothing of the pool any more: joining it
    // under the lock only waits for its thread to return.
    it->thread.join();
    it = workers_.erase(it);
  }
}

void TaskPool::shutdown() {
  MORVANE_CHECK(!on_pool_thread(), "assertion failed: a pool is not shut down by its own thread");
  std::deque<Task> dropped;
  std::list<Worker> workers;
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
    dropped.swap(queue_);
  }
  cv_.notify_all();
  // Destroyed outside the lock: a dropped task's captures may submit or
  // wake others.
  dropped.clear();
  {
    std::lock_guard lock(mu_);
    // The list is taken under the lock and joined outside it, since a running task may still lock
    // the pool to submit.
    workers.swap(workers_);
  }
  for (Worker& worker : workers) {
    if (worker.thread.joinable()) worker.thread.join();
  }
}

bool TaskPool::on_pool_thread() const { return current_pool == this; }

size_t TaskPool::live_threads() const {
  std::lock_guard lock(mu_);
  size_t live = 0;
  for (const Worker& worker : workers_) live += worker.finished ? 0 : 1;
  return live;
}

void TaskPool::run(Worker* worker) {
  current_pool = this;
  std::unique_lock lock(mu_);
  set_current_thread_name(names_[worker->slot]);
  while (true) {
    if (!queue_.empty() && !stopped_) {
      Task task = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      try {
        task();
      } catch (const std::exception& e) {
        if (on_panic_) on_panic_(e.what());
      } catch (...) {
        if (on_panic_) on_panic_("UNKNOWN");
      }
      // Destroyed before the lock is taken again: its captures may submit.
      task = nullptr;
      lock.lock();
      continue;
    }
    if (stopped_) break;
    ++idle_;
    // Returns false only when the timeout passes with no task queued and no stop, which ends this
    // thread.
    const bool woken =
        cv_.wait_for(lock, idle_timeout_, [&] { return stopped_ || !queue_.empty(); });
    --idle_;
    if (!woken) break;
  }
  // The slot is freed under the lock, so a submit() that sees it free may start a new thread
  // there; this thread is joined later by reap_finished() or shutdown().
  slot_in_use_[worker->slot] = false;
  worker->finished = true;
  current_pool = nullptr;
}

}  // namespace morvane::writer
