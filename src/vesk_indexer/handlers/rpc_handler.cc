#include "vesk_indexer/handlers/rpc_handler.h"

#include "vesk_indexer/rpc/shutdown.h"

namespace vesk {

RpcHandler::RpcHandler(std::shared_ptr<IndexManager> manager)
    : manager_(std::move(manager)), started_at_(std::chrono::steady_clock::now()) {}

asio::awaitable<RpcResponse> RpcHandler::handle(RpcRequest request) {
  const std::string& method = request.method;
  if (method == "server.ping") {
    co_return RpcResponse::success(std::move(request.id),
                                   Json{{"status", "ok"}, {"version", SERVER_VERSION}});
  }
  if (method == "server.exit") {
    SHUTDOWN_REQUESTED.store(true, std::memory_order_seq_cst);
    co_return RpcResponse::success(
        std::move(request.id), Json{{"success", true}, {"message", "Server shutdown initiated"}});
  }
  co_return RpcResponse::error(std::move(request.id), METHOD_NOT_FOUND, "Method not found: " + method);
}

}  // namespace vesk
