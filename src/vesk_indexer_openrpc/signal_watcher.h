// The signal watcher: on SIGTERM or SIGINT, requests shutdown and removes the
// socket file so no new client can connect.
#pragma once

#include <string>

#include <asio/awaitable.hpp>

#include "vesk_indexer_openrpc/socket_path.h"

namespace vesk {

// Registers SIGTERM then SIGINT, waits for the first of them, logs it, sets
// SHUTDOWN_REQUESTED and removes the socket file if it is still the one
// `owned` names. Stops with an ERROR line if a registration fails (the
// server then runs without signal shutdown).
asio::awaitable<void> watch_signals(std::string socket_path, SocketFileId owned);

}  // namespace vesk
