// The signal watcher: on SIGTERM or SIGINT, requests shutdown and removes the
// socket file so no new client can connect.
#pragma once

#include <string>

#include <asio/awaitable.hpp>

namespace vesk {

// Registers SIGTERM then SIGINT, waits for the first of them, logs it, sets
// SHUTDOWN_REQUESTED and removes the socket file. Stops with an ERROR line if
// a registration fails (the server then runs without signal shutdown).
asio::awaitable<void> watch_signals(std::string socket_path);

}  // namespace vesk
