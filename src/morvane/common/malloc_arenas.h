// Caps the C allocator's arenas at one per processor (at least two).
//
// glibc otherwise opens up to eight arenas per processor, a new one for each
// thread that meets contention, and every arena keeps what its threads
// freed. An index writer runs workers, a store compressor per segment and
// merge threads, each ending up with an arena of its own: the process held
// about 10 MB more than it used under a 50 MB writer budget. With the cap
// the freed memory is reused across threads.
//
// Call at the start of main, before other threads run (arenas already
// opened stay). A no-op outside glibc.
#pragma once

namespace morvane {

void limit_malloc_arenas();

}  // namespace morvane
