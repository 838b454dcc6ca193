/*
 * Waits on an asio signal set for SIGTERM or SIGINT. The first signal received sets the shared
 * shutdown flag, which the accept loop and its cancel ticker poll, then removes the socket file
 * only if it still has the identity recorded after bind.
 */
#include "vesk_indexer_openrpc/signal_watcher.h"

#include <csignal>

#include <asio/experimental/as_tuple.hpp>
#include <asio/signal_set.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "morvane/common/log.h"
#include "vesk_indexer/rpc/shutdown.h"
#include "vesk_indexer_openrpc/logging.h"

namespace vesk {

asio::awaitable<void> watch_signals(std::string socket_path, SocketFileId owned) {
  spdlog::logger& log = morvane::log::get(LOG_TARGET);
  asio::signal_set signals(co_await asio::this_coro::executor);
  std::error_code ec;
  signals.add(SIGTERM, ec);
  if (ec) {
    log.error("Failed to register SIGTERM handler: {}", ec.message());
    co_return;
  }
  signals.add(SIGINT, ec);
  if (ec) {
    log.error("Failed to register SIGINT handler: {}", ec.message());
    co_return;
  }

  auto [wait_ec, signal_number] = co_await signals.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
  // The wait completes with an error only when it is cancelled, so no shutdown is requested then.
  if (wait_ec) co_return;  // the runtime is stopping
  if (signal_number == SIGTERM) {
    log.info("Received SIGTERM, initiating graceful shutdown");
  } else {
    log.info("Received SIGINT, initiating graceful shutdown");
  }
  // Release pairs with the acquire loads of the polling loops, so writes made before this store
  // are visible to a loop that reads true.
  SHUTDOWN_REQUESTED.store(true, std::memory_order_release);
  remove_socket_file(socket_path, owned);
}

}  // namespace vesk
