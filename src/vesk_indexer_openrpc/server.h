// The server's life: start-up, the accept loop and the shutdown sequence.
#pragma once

#include <string>

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>

#include "morvane/common/result.h"
#include "vesk_indexer_openrpc/args.h"

namespace vesk {

// Interval at which an idle accept loop looks at SHUTDOWN_REQUESTED; after an
// accept error, the loop waits for this tick before accepting again.
inline constexpr int ACCEPT_TICK_MS = 100;
// Interval at which shutdown looks whether the requests in flight are done.
inline constexpr int DRAIN_TICK_MS = 5;

// Runs on a strand of `io`. Returns after an orderly shutdown, or the error
// that stopped start-up (base directory, socket directory, stale socket,
// bind, inspecting the bound socket). Connection tasks run on their own strands of `io`.
asio::awaitable<morvane::Result<void, std::string>> run_server(asio::io_context& io, Args args);

}  // namespace vesk
