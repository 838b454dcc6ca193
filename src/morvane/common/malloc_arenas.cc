/*
 * Applies the arena cap through mallopt on glibc and does nothing elsewhere.
 */
#include "morvane/common/malloc_arenas.h"

#include <algorithm>
#include <thread>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace morvane {

void limit_malloc_arenas() {
#if defined(__GLIBC__)
  // hardware_concurrency may report 0, and max keeps the cap at two or more.
  const unsigned processors = std::max(2u, std::thread::hardware_concurrency());
  mallopt(M_ARENA_MAX, static_cast<int>(processors));
#endif
}

}  // namespace morvane
