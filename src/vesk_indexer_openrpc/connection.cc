#include "vesk_indexer_openrpc/connection.h"

#include <string>

#include <asio/experimental/as_tuple.hpp>
#include <asio/read_until.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <fmt/format.h>

#include "morvane/common/log.h"
#include "morvane/common/utf8.h"
#include "vesk_indexer/handlers/rpc_handler.h"
#include "vesk_indexer/rpc/rpc_types.h"
#include "vesk_indexer_openrpc/logging.h"

namespace vesk {
namespace {

using morvane::IoError;
using morvane::IoErrorKind;
using IoResult = morvane::Result<void, IoError>;

constexpr auto use_tuple = asio::experimental::as_tuple(asio::use_awaitable);

IoError from_asio(const std::error_code& ec) {
  if (ec.category() == asio::error::get_system_category()) return IoError::from_errno(ec.value());
  return IoError(IoErrorKind::Other, ec.message());
}

// Sends `response` as one line; `out` is the connection's reusable buffer.
asio::awaitable<IoResult> write_response(asio::local::stream_protocol::socket& socket,
                                         const RpcResponse& response, std::string& out) {
  out = encode_response(response);
  out += '\n';
  auto [write_ec, written] = co_await asio::async_write(socket, asio::buffer(out), use_tuple);
  if (write_ec) co_return morvane::Err(from_asio(write_ec));
  if (written == 0) co_return morvane::Err(IoError(IoErrorKind::WriteZero, "failed to write whole buffer"));
  co_return morvane::Ok();
}

}  // namespace

asio::awaitable<IoResult> serve_connection(asio::local::stream_protocol::socket socket,
                                           std::shared_ptr<IndexManager> manager,
                                           std::size_t max_line_bytes) {
  spdlog::logger& log = morvane::log::get(LOG_TARGET);
  RpcHandler handler(manager);
  // Bytes read but not yet framed; lines sent together wait here in order.
  // It never holds more than one maximal line and its line feed: once that
  // much is buffered without a line feed, the read ends with not_found.
  std::string pending;
  std::string line;
  std::string out;

  bool stream_ended = false;
  while (!stream_ended) {
    auto [read_ec, length] = co_await asio::async_read_until(
        socket, asio::dynamic_buffer(pending, max_line_bytes + 1), '\n', use_tuple);
    if (read_ec == asio::error::eof) {
      if (pending.empty()) {
        log.debug("Client disconnected");
        co_return morvane::Ok();
      }
      // The last request may end at end of stream without a line feed; it
      // is answered, and nothing can follow it.
      length = pending.size();
      stream_ended = true;
    } else if (read_ec && read_ec != asio::error::not_found) {
      co_return morvane::Err(from_asio(read_ec));
    }

    if (read_ec == asio::error::not_found || (stream_ended && length > max_line_bytes)) {
      // The rest of an over-long line cannot be framed: answer, then close.
      std::string message = fmt::format("request line longer than {} bytes", max_line_bytes);
      log.warn("Parse error: {}", message);
      co_return co_await write_response(
          socket, RpcResponse::error(nullptr, PARSE_ERROR, "Parse error: " + message), out);
    }
    line.assign(pending, 0, length);
    pending.erase(0, length);

    if (!morvane::is_valid_utf8(line)) {
      co_return morvane::Err(IoError::invalid_data("stream did not contain valid UTF-8"));
    }

    RpcResponse response;
    auto request = decode_request(line);
    if (!request) {
      log.warn("Parse error: {}", request.error());
      response = RpcResponse::error(nullptr, PARSE_ERROR, "Parse error: " + request.error());
    } else {
      log.debug("Received request: {} (id: {})", request->method, compact_json(request->id));
      if (request->method == "rpc.health") {
        response = RpcResponse::success(std::move(request->id), Json{{"status", "ok"}});
      } else {
        auto pass = manager->request_gate().enter();
        if (!pass) {
          // Shutdown has committed, or is committing, every database: a
          // request now could neither be kept nor answered truthfully.
          log.debug("Server shutting down, closing the connection");
          co_return morvane::Ok();
        }
        response = co_await handler.handle(std::move(request).value());
      }
    }
    if (auto written = co_await write_response(socket, response, out); !written) co_return written;
  }
  log.debug("Client disconnected");
  co_return morvane::Ok();
}

}  // namespace vesk
