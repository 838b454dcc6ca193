// Sync points: named places in engine code that a test can wait for, so that
// it learns a thread reached a state (for example "a sender waits for room in
// a full channel") without sleeping and hoping.
//
// Engine code marks a place with sync_point("Area::place"). While no
// SyncPointRecorder exists, a mark costs one relaxed atomic load. A test
// creates one recorder (at most one at a time), runs the threads, and waits
// for a point to be reached a number of times, with a deadline. Recording
// never blocks the marking thread beyond a short mutex and never calls back
// into engine code. Thread-safe.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string_view>

namespace morvane {

namespace detail {
extern std::atomic<bool> sync_points_recording;
void record_sync_point(std::string_view name);
}  // namespace detail

// Marks that the calling thread reached `name`.
inline void sync_point(std::string_view name) {
  if (detail::sync_points_recording.load(std::memory_order_relaxed)) [[unlikely]] {
    detail::record_sync_point(name);
  }
}

// Counts the arrivals at every sync point from its creation to its end.
class SyncPointRecorder {
 public:
  SyncPointRecorder();
  ~SyncPointRecorder();
  SyncPointRecorder(const SyncPointRecorder&) = delete;
  SyncPointRecorder& operator=(const SyncPointRecorder&) = delete;

  // Arrivals at `name` so far.
  size_t count(std::string_view name) const;
  // Waits until `name` was reached at least `times` times; false when
  // `timeout` passed first.
  bool wait_for(std::string_view name, size_t times, std::chrono::milliseconds timeout) const;
};

}  // namespace morvane
