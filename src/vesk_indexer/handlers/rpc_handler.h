// RpcHandler: turns one decoded request into one response for a connection.
//
// One handler per connection, owned by the connection task and called for one
// request at a time. It holds the connection's ConnectionState (the selected
// database). Every failure becomes an error response; handle() never fails.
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

 private:
  std::shared_ptr<IndexManager> manager_;
  std::shared_mutex state_mu_;
  ConnectionState state_;  // Guarded by state_mu_.
  std::chrono::steady_clock::time_point started_at_;
};

}  // namespace vesk
