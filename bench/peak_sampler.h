// PeakSampler: calls a measurement every `period` on its own thread until
// destroyed and keeps the largest value seen, for the peak memory figures
// of the benchmarks.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

namespace vesk_bench {

class PeakSampler {
 public:
  PeakSampler(double (*measure)(), std::chrono::milliseconds period)
      : thread_([this, measure, period](std::stop_token stop) {
          while (!stop.stop_requested()) {
            const double now = measure();
            if (now > peak_.load()) peak_.store(now);
            std::this_thread::sleep_for(period);
          }
        }) {}
  double peak() const { return peak_.load(); }

 private:
  std::atomic<double> peak_{0};
  std::jthread thread_;
};

}  // namespace vesk_bench
