// Serves one accepted Unix-socket connection: newline-framed JSON-RPC
// requests in, one response line per request out, strictly in order.
#pragma once

#include <memory>

#include <asio/awaitable.hpp>
#include <asio/local/stream_protocol.hpp>

#include "morvane/common/io_error.h"
#include "morvane/common/result.h"
#include "vesk_indexer/index_manager/index_manager.h"

namespace vesk {

// Runs until the client closes the connection (success) or a read or write
// fails or a line is not UTF-8 (the error that ended it; nothing more is
// sent). Malformed requests are answered and the connection stays open.
asio::awaitable<morvane::Result<void, morvane::IoError>> serve_connection(
    asio::local::stream_protocol::socket socket, std::shared_ptr<IndexManager> manager);

}  // namespace vesk
