// SHUTDOWN_REQUESTED: the process-wide flag that stops the accept loop.
//
// Set (never reset) by the signal watcher and by the `server.exit` method;
// read by the accept loop at every tick.
#pragma once

#include <atomic>

namespace vesk {

extern std::atomic<bool> SHUTDOWN_REQUESTED;

}  // namespace vesk
