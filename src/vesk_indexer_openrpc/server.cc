#include "vesk_indexer_openrpc/server.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <exception>
#include <filesystem>
#include <memory>

#include <asio/experimental/as_tuple.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "morvane/common/log.h"
#include "vesk_indexer/demo/demo_database.h"
#include "vesk_indexer/index_manager/index_manager.h"
#include "vesk_indexer/rpc/shutdown.h"
#include "vesk_indexer_openrpc/connection.h"
#include "morvane/common/debug_text.h"
#include "vesk_indexer/error/exception_text.h"
#include "vesk_indexer_openrpc/logging.h"
#include "vesk_indexer_openrpc/signal_watcher.h"
#include "vesk_indexer_openrpc/socket_path.h"

namespace vesk {
namespace {

using asio::local::stream_protocol;
constexpr auto use_tuple = asio::experimental::as_tuple(asio::use_awaitable);

// Runs one connection; its failure is logged here, never propagated.
void start_connection(stream_protocol::socket socket, std::shared_ptr<IndexManager> manager,
                      std::size_t max_line_bytes) {
  auto executor = socket.get_executor();
  asio::co_spawn(
      executor, serve_connection(std::move(socket), std::move(manager), max_line_bytes),
      [](std::exception_ptr e, morvane::Result<void, morvane::IoError> result) {
        spdlog::logger& log = morvane::log::get(LOG_TARGET);
        if (e) {
          log.error("Connection error: {}", exception_text(e));
        } else if (!result) {
          log.error("Connection error: {}", result.error().debug_string());
        }
      });
}

// Cancels the pending accept once shutdown is requested, looking at the flag
// every tick. Cancelling, rather than racing each accept against a timer,
// never drops a connection: an accept that already completed still delivers
// its socket. Runs on the accept loop's strand; shares the acceptor so that
// it may outlive the loop.
asio::awaitable<void> cancel_accept_on_shutdown(std::shared_ptr<stream_protocol::acceptor> acceptor) {
  asio::steady_timer tick(co_await asio::this_coro::executor);
  while (!SHUTDOWN_REQUESTED.load(std::memory_order_acquire)) {
    tick.expires_after(std::chrono::milliseconds(ACCEPT_TICK_MS));
    co_await tick.async_wait(use_tuple);
  }
  std::error_code ec;
  acceptor->cancel(ec);
}

// Commits and closes every open database on the manager's blocking pool,
// away from the socket's I/O threads.
asio::awaitable<void> ensure_demo(IndexManager* manager) {
  ensure_demo_database(*manager);
  co_return;
}

asio::awaitable<std::vector<std::string>> close_all_indexes(IndexManager* manager) {
  co_return manager->close_all();
}

morvane::Result<void, std::string> create_base_dir(const std::string& dir) {
  if (std::error_code ec = create_private_directories(dir)) {
    return morvane::Err(fmt::format("failed to create data directory {}: {} (os error {})",
                                    morvane::debug_quote(dir), ec.message(), ec.value()));
  }
  return morvane::Ok();
}

}  // namespace

asio::awaitable<morvane::Result<void, std::string>> run_server(asio::io_context& io, Args args) {
  spdlog::logger& log = morvane::log::get(LOG_TARGET);
  auto executor = co_await asio::this_coro::executor;

  log.info("Starting Vesk Indexer OpenRPC backend");
  log.info("Data directory: {}", morvane::debug_quote(args.dir));
  log.info("Socket path: {}", morvane::debug_quote(args.socket));

  if (auto r = create_base_dir(args.dir); !r) co_return r;
  auto manager = std::make_shared<IndexManager>(args.dir);
  // Before the socket opens, so that the first client already finds it.
  co_await asio::co_spawn(manager->blocking_executor(), ensure_demo(manager.get()),
                          asio::use_awaitable);

  if (auto r = prepare_socket_path(args.socket); !r) co_return r;
  auto acceptor = std::make_shared<stream_protocol::acceptor>(executor);
  std::error_code ec;
  acceptor->open(stream_protocol(), ec);
  if (!ec) acceptor->bind(stream_protocol::endpoint(args.socket), ec);
  // Only the server's user may connect.
  if (!ec && ::chmod(args.socket.c_str(), 0600) != 0) ec = std::error_code(errno, std::generic_category());
  if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    co_return morvane::Err(fmt::format("failed to bind {}: {} (os error {})",
                                       morvane::debug_quote(args.socket), ec.message(), ec.value()));
  }
  // A server started later on the same path replaces this file; shutdown
  // removes the file only while it is still this one.
  auto owned = socket_file_id(args.socket);
  if (!owned) co_return morvane::Err(std::move(owned).error());
  log.info("JSON-RPC server listening on {}", morvane::debug_quote(args.socket));

  asio::co_spawn(executor, watch_signals(args.socket, *owned), asio::detached);
  log.info("Vesk Indexer OpenRPC is ready");

  asio::co_spawn(executor, cancel_accept_on_shutdown(acceptor), asio::detached);
  while (!SHUTDOWN_REQUESTED.load(std::memory_order_acquire)) {
    // Each connection gets its own strand so connections run in parallel.
    auto [accept_ec, socket] = co_await acceptor->async_accept(asio::make_strand(io), use_tuple);
    if (accept_ec == asio::error::operation_aborted) continue;  // shutdown: the flag is set
    if (accept_ec) {
      log.error("Accept error: {}", accept_ec.message());
      // The cause (no free descriptor, say) usually persists: trying again at
      // once would spin a core and flood the log.
      asio::steady_timer pause(executor, std::chrono::milliseconds(ACCEPT_TICK_MS));
      co_await pause.async_wait(use_tuple);
      continue;
    }
    start_connection(std::move(socket), manager, args.max_line_bytes);
  }

  log.info("Shutdown requested, stopping server");
  // Requests already running finish first, so that whatever they
  // acknowledged is in the final commits; no new request starts.
  manager->request_gate().close();
  asio::steady_timer drain(executor);
  while (manager->request_gate().in_flight() > 0) {
    drain.expires_after(std::chrono::milliseconds(DRAIN_TICK_MS));
    co_await drain.async_wait(use_tuple);
  }
  log.info("Closing all indexes...");
  std::vector<std::string> closed = co_await asio::co_spawn(
      manager->blocking_executor(), close_all_indexes(manager.get()), asio::use_awaitable);
  log.info("Closed {} indexes: {}", closed.size(), fmt::join(closed, ", "));
  manager->stop_blocking_pool();
  acceptor->close(ec);
  remove_socket_file(args.socket, *owned);
  log.info("Server stopped");
  co_return morvane::Ok();
}

}  // namespace vesk
