/*
 * Prints a failed check to stderr as the message followed by file and line, flushes stderr, then
 * aborts the process.
 */
#include "morvane/common/check.h"

#include <cstdio>
#include <cstdlib>

namespace morvane::detail {

void check_failed(std::string_view message, const char* file, int line) {
  std::fprintf(stderr, "%.*s (%s:%d)\n", static_cast<int>(message.size()), message.data(), file,
               line);
  std::fflush(stderr);
  std::abort();
}

}  // namespace morvane::detail
