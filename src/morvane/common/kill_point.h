// Kill points: named places in engine code where a test build can make the
// process stop dead, as a crash would, so that the recovery of an index can
// be checked after each step of a commit.
//
// Engine code marks a place with kill_point("after_rename"). A build with
// the CMake option VESK_KILL_POINTS (on for the Sanitize and Tsan build
// types) compiles the mark into a check of the environment variable
// VESK_KILL_POINT="name:N": the N-th pass of the process through the point
// `name` (counted from 1, over all threads) writes one line to standard
// error and calls _exit(KILL_POINT_EXIT_STATUS), with no destructor, flush
// or sync. Without the variable a pass costs one test and a return. In
// other builds the mark is an empty inline function.
//
// Only the targets that link morvane_kill_points get the real marks; the
// two kinds live in differently named inline namespaces, so a program may
// mix translation units of both.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace morvane {

// The exit status of a process stopped by a kill point.
constexpr int KILL_POINT_EXIT_STATUS = 86;

// The environment variable naming the point and the pass that stops.
constexpr const char* KILL_POINT_ENV = "VESK_KILL_POINT";

// "name:N" parsed: the point and the pass (1-based) that stops the process.
struct KillPointSpec {
  std::string name;
  uint64_t pass = 0;
};

// Parses "name:N" with a non-empty name and N >= 1 in decimal; nothing for
// any other text (an unset or malformed variable arms no point).
std::optional<KillPointSpec> parse_kill_point_spec(std::string_view text);

// Counts the passes through one armed point. Thread-safe.
class KillPointCounter {
 public:
  explicit KillPointCounter(std::optional<KillPointSpec> spec) : spec_(std::move(spec)) {}

  // Counts a pass through `name`; true for exactly the armed pass.
  bool pass(std::string_view name);

 private:
  const std::optional<KillPointSpec> spec_;
  std::atomic<uint64_t> passes_{0};
};

namespace detail {
// Counts the pass in the process-wide counter armed from VESK_KILL_POINT and
// stops the process at the armed pass.
void pass_kill_point(std::string_view name);
}  // namespace detail

#if defined(MORVANE_KILL_POINTS)
inline namespace kill_points_on {
inline void kill_point(std::string_view name) { detail::pass_kill_point(name); }
}  // namespace kill_points_on
#else
inline namespace kill_points_off {
inline void kill_point(std::string_view) {}
}  // namespace kill_points_off
#endif

}  // namespace morvane
