// Fatal stops for broken internal contracts (programming errors only).
//
// MORVANE_CHECK aborts in every build; MORVANE_DCHECK only in debug builds and
// is meant for hot loops. Client input must be validated before it can reach
// either: they are never a way to report bad data.
#pragma once

#include <string_view>

namespace morvane::detail {
[[noreturn]] void check_failed(std::string_view message, const char* file, int line);
}  // namespace morvane::detail

#define MORVANE_CHECK(cond, message)                                     \
  do {                                                                   \
    if (!(cond)) [[unlikely]]                                            \
      ::morvane::detail::check_failed((message), __FILE__, __LINE__);    \
  } while (0)

#ifdef NDEBUG
#define MORVANE_DCHECK(cond, message) \
  do {                                \
    (void)sizeof(!(cond));            \
  } while (0)
#else
#define MORVANE_DCHECK(cond, message) MORVANE_CHECK(cond, message)
#endif
