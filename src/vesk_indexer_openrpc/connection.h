// Serves one accepted Unix-socket connection: newline-framed JSON-RPC
// requests in, one response line per request out, strictly in order.
#pragma once

#include <cstddef>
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
// A line longer than `max_line_bytes` (line feed not counted) is answered
// with a parse error as soon as that many bytes arrive without a line feed,
// and the connection then ends with success: the rest of such a line cannot
// be framed, and at most `max_line_bytes` + 1 bytes of it are ever buffered.
// Requires: max_line_bytes >= 1.
asio::awaitable<morvane::Result<void, morvane::IoError>> serve_connection(
    asio::local::stream_protocol::socket socket, std::shared_ptr<IndexManager> manager,
    std::size_t max_line_bytes);

}  // namespace vesk
