// vesk_indexer_openrpc: the JSON-RPC 2.0 search server over a Unix socket.
#include <cstdio>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/strand.hpp>
#include <fmt/format.h>

#include "morvane/common/malloc_arenas.h"
#include "morvane/common/thread_name.h"
#include "vesk_indexer_openrpc/args.h"
#include "vesk_indexer/error/exception_text.h"
#include "vesk_indexer_openrpc/logging.h"
#include "vesk_indexer_openrpc/server.h"

namespace {

// Sets up the allocator, logging and arguments, then runs the server coroutine on a pool of
// threads sharing one io_context and turns its outcome into the exit status.
int run(int argc, char** argv) {
  morvane::limit_malloc_arenas();
  vesk::install_logging();
  auto parsed = vesk::parse_args(argc, argv);
  // Parsing can end the process with its own status before any thread starts.
  if (auto* exit = std::get_if<vesk::ExitWith>(&parsed)) return exit->status;
  vesk::Args args = std::get<vesk::Args>(std::move(parsed));

  // hardware_concurrency may report 0; max keeps at least one runner.
  unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  asio::io_context io(static_cast<int>(threads));
  // Holds this error unless the completion handler below replaces it.
  morvane::Result<void, std::string> outcome = morvane::Err(std::string("the server did not finish"));
  asio::co_spawn(asio::make_strand(io), vesk::run_server(io, std::move(args)),
                 [&](std::exception_ptr e, morvane::Result<void, std::string> result) {
                   outcome = e ? morvane::Err(vesk::exception_text(e)) : std::move(result);
                   // Stopping io makes every run() return, so the workers end and the joins below
                   // finish.
                   io.stop();
                 });

  std::vector<std::thread> workers;
  // Starts at 1 because the main thread also calls run below, giving `threads` runners in all.
  for (unsigned i = 1; i < threads; ++i) {
    workers.emplace_back([&io, i] {
      morvane::set_current_thread_name(fmt::format("vesk-runtime-{}", i));
      io.run();
    });
  }
  io.run();
  for (auto& t : workers) t.join();

  if (!outcome) {
    std::fprintf(stderr, "Error: %s\n", outcome.error().c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Catches standard exceptions escaping run; exceptions inside the server coroutine already reach
  // `outcome` through the completion handler.
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Error: %s\n", e.what());
    return 1;
  }
}
