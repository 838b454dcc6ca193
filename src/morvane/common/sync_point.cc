/*
 * Keeps one process-wide tally of arrivals per sync point name behind a mutex; record_sync_point
 * fills it and SyncPointRecorder reads it. The recorder's constructor clears the tally and raises
 * the atomic flag that sync_point checks. Its destructor lowers the flag and clears the tally
 * again, so counts never carry over from one recorder to the next. Each arrival wakes all waiters,
 * and wait_for rechecks under the same mutex, so an arrival cannot slip between its check and its
 * wait.
 */
#include "morvane/common/sync_point.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

#include "morvane/common/check.h"

namespace morvane {

namespace detail {
std::atomic<bool> sync_points_recording{false};
}  // namespace detail

namespace {

struct Arrivals {
  std::mutex mu;
  std::condition_variable arrived;
  bool recorder_alive = false;                       // Guarded by mu.
  std::map<std::string, size_t, std::less<>> count;  // Guarded by mu.
};

Arrivals& arrivals() {
  // Never deleted, so the tally outlives static destruction and stays usable from any thread until
  // the process ends.
  static Arrivals* const instance = new Arrivals();
  return *instance;
}

}  // namespace

void detail::record_sync_point(std::string_view name) {
  Arrivals& a = arrivals();
  {
    std::lock_guard lock(a.mu);
    // The flag read in sync_point is relaxed and may be stale, so this check under the mutex drops
    // arrivals that come after the destructor ran.
    if (!a.recorder_alive) return;
    auto it = a.count.find(name);
    if (it == a.count.end()) it = a.count.emplace(std::string(name), 0).first;
    ++it->second;
  }
  a.arrived.notify_all();
}

SyncPointRecorder::SyncPointRecorder() {
  Arrivals& a = arrivals();
  std::lock_guard lock(a.mu);
  MORVANE_CHECK(!a.recorder_alive, "assertion failed: one SyncPointRecorder at a time");
  a.recorder_alive = true;
  a.count.clear();
  detail::sync_points_recording.store(true, std::memory_order_relaxed);
}

SyncPointRecorder::~SyncPointRecorder() {
  Arrivals& a = arrivals();
  std::lock_guard lock(a.mu);
  detail::sync_points_recording.store(false, std::memory_order_relaxed);
  a.recorder_alive = false;
  a.count.clear();
}

size_t SyncPointRecorder::count(std::string_view name) const {
  Arrivals& a = arrivals();
  std::lock_guard lock(a.mu);
  const auto it = a.count.find(name);
  return it == a.count.end() ? 0 : it->second;
}

bool SyncPointRecorder::wait_for(std::string_view name, size_t times,
                                 std::chrono::milliseconds timeout) const {
  Arrivals& a = arrivals();
  std::unique_lock lock(a.mu);
  return a.arrived.wait_for(lock, timeout, [&] {
    const auto it = a.count.find(name);
    return it != a.count.end() && it->second >= times;
  });
}

}  // namespace morvane
