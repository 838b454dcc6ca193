/*
 * Parses the kill point variable and counts passes through the armed point. The first pass through
 * any point reads the variable once and builds the process-wide counter, and the armed pass writes
 * its line and exits.
 */
#include "morvane/common/kill_point.h"

#include <unistd.h>

#include <cstdlib>

namespace morvane {

std::optional<KillPointSpec> parse_kill_point_spec(std::string_view text) {
  // rfind lets the name itself contain colons: "a:b:12" is point "a:b", pass 12.
  const size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  const std::string_view digits = text.substr(colon + 1);
  // Eighteen decimal digits stay below 2^64, so the loop cannot overflow.
  if (digits.empty() || digits.size() > 18) return std::nullopt;
  uint64_t pass = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    pass = pass * 10 + static_cast<uint64_t>(c - '0');
  }
  if (pass == 0) return std::nullopt;
  return KillPointSpec{std::string(text.substr(0, colon)), pass};
}

bool KillPointCounter::pass(std::string_view name) {
  if (!spec_ || name != spec_->name) return false;
  // fetch_add returns the count before this pass, so +1 is the 1-based pass number; exactly one
  // caller sees it equal the armed pass.
  return passes_.fetch_add(1, std::memory_order_relaxed) + 1 == spec_->pass;
}

namespace detail {

void pass_kill_point(std::string_view name) {
  static KillPointCounter* const counter = [] {
    const char* text = std::getenv(KILL_POINT_ENV);
    return new KillPointCounter(text == nullptr ? std::nullopt : parse_kill_point_spec(text));
  }();
  if (!counter->pass(name)) return;
  // Plain system calls from here on: other threads keep running and may
  // hold any lock, the allocator's included.
  constexpr std::string_view prefix = "kill point ";
  constexpr std::string_view suffix = " reached\n";
  for (const std::string_view part : {prefix, name, suffix}) {
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, part.data(), part.size());
  }
  ::_exit(KILL_POINT_EXIT_STATUS);
}

}  // namespace detail

}  // namespace morvane
