// RpcHandler: turns one decoded request into one response for a connection.
//
// One handler per connection, owned by the connection task and called for one
// request at a time. It holds the connection's ConnectionState (the selected
// database). Every failure becomes an error response; handle() never fails.
//
// Methods that touch the file system or the engine run on the index
// manager's blocking pool, never on the socket's I/O threads: handle()
// hands them over and resumes on the caller's executor with the response.
// handle_blocking() is that blocking part, callable directly by tests.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>

#include <asio/awaitable.hpp>

#include "vesk_indexer/index_manager/index_manager.h"
#include "vesk_indexer/rpc/rpc_types.h"

namespace vesk {

inline constexpr const char* SERVER_VERSION = "0.1.3";

struct ConnectionState {
  std::optional<std::string> selected_index;
};

class RpcHandler {
 public:
  explicit RpcHandler(std::shared_ptr<IndexManager> manager);

  // Dispatches on the exact method name; the response carries request.id.
  asio::awaitable<RpcResponse> handle(RpcRequest request);

  // The methods that block (databases, schema, documents, search), answered
  // on the calling thread; "Method not found" for any other method.
  RpcResponse handle_blocking(const RpcRequest& request);

  // The selected database, opened again if another connection closed it.
  // Failures: NoDatabaseSelected; open's errors.
  morvane::Result<std::shared_ptr<IndexHandle>, AppError> get_selected_index();

 private:
  static asio::awaitable<RpcResponse> run_blocking(RpcHandler* handler, const RpcRequest* request);
  RpcResponse db_list(const RpcRequest& request);
  RpcResponse db_create(const RpcRequest& request);
  RpcResponse db_delete(const RpcRequest& request);
  RpcResponse db_close(const RpcRequest& request);
  RpcResponse db_select(const RpcRequest& request);
  RpcResponse db_info(const RpcRequest& request);
  RpcResponse schema_get(const RpcRequest& request);
  RpcResponse doc_add(const RpcRequest& request);
  RpcResponse doc_add_batch(const RpcRequest& request);
  RpcResponse doc_delete(const RpcRequest& request);
  RpcResponse index_commit(const RpcRequest& request);
  RpcResponse index_reload(const RpcRequest& request);
  RpcResponse search_query(const RpcRequest& request);
  RpcResponse search_count(const RpcRequest& request);
  // Clears the selection when it names `name` (db.delete, db.close).
  void unselect(const std::string& name);

  std::shared_ptr<IndexManager> manager_;
  std::shared_mutex state_mu_;
  ConnectionState state_;  // Guarded by state_mu_.
  std::chrono::steady_clock::time_point started_at_;
};

}  // namespace vesk
