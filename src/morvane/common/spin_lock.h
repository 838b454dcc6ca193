// SpinLock: a lock for critical sections of a few dozen instructions (a hash
// lookup and a list splice), taken by many threads at high rates.
//
// A waiting thread spins, reading the lock word with a pause hint, while the
// holder runs; after SPINS_BEFORE_YIELD rounds it yields its core between
// tries, since the holder may have been preempted. Unlike a std::mutex, a
// brief collision never puts a thread to sleep in the kernel, which would
// cost far more than the critical section itself. Meets the Lockable
// requirements (std::lock_guard, std::unique_lock). Not recursive; no
// fairness.
#pragma once

#include <atomic>
#include <thread>

namespace morvane {

class SpinLock {
 public:
  static constexpr int SPINS_BEFORE_YIELD = 64;

  void lock() noexcept {
    int spins = 0;
    while (locked_.exchange(true, std::memory_order_acquire)) {
      // Wait on a plain read, so that the cache line is shared until the
      // holder releases it.
      while (locked_.load(std::memory_order_relaxed)) {
        if (spins < SPINS_BEFORE_YIELD) {
          ++spins;
          pause();
        } else {
          std::this_thread::yield();
        }
      }
    }
  }

  bool try_lock() noexcept {
    return !locked_.load(std::memory_order_relaxed) &&
           !locked_.exchange(true, std::memory_order_acquire);
  }

  void unlock() noexcept { locked_.store(false, std::memory_order_release); }

 private:
  static void pause() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
  }

  std::atomic<bool> locked_{false};
};

}  // namespace morvane
