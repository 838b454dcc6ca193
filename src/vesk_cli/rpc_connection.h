// One blocking JSON-RPC connection to the server's Unix socket, owned by one
// thread. Requests are written as single lines; responses are read back in
// order, so a caller may write several requests before reading their answers
// (the server answers the requests of one connection strictly in order).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "morvane/common/result.h"

namespace vesk::cli {

using Json = nlohmann::json;

// Why a call produced no result: the server answered with an error object,
// or the socket failed (cannot connect, closed, unreadable answer).
struct CallError {
  enum class Kind { Rpc, Transport };
  Kind kind = Kind::Transport;
  int64_t code = 0;  // the JSON-RPC error code, for Kind::Rpc
  std::string message;

  static CallError transport(std::string message) { return {Kind::Transport, 0, std::move(message)}; }
  static CallError rpc(int64_t code, std::string message) { return {Kind::Rpc, code, std::move(message)}; }
};

class RpcConnection {
 public:
  // Connects to the socket at `path`. Fails with a text naming the path and
  // the system error.
  static morvane::Result<RpcConnection, std::string> connect(const std::string& path);

  RpcConnection(RpcConnection&& other) noexcept;
  RpcConnection& operator=(RpcConnection&& other) noexcept;
  RpcConnection(const RpcConnection&) = delete;
  RpcConnection& operator=(const RpcConnection&) = delete;
  ~RpcConnection();

  // Sends `method` with `params` (omitted when null) and waits for its answer.
  morvane::Result<Json, CallError> call(std::string_view method, const Json& params = Json());

  // Pipelining: send_request writes one request line whose params are the raw
  // JSON text `params_json` (spliced as is; empty means no params) and returns
  // its id; read_response reads the next answer line and decodes it.
  morvane::Result<uint64_t, CallError> send_request(std::string_view method, std::string_view params_json);
  morvane::Result<Json, CallError> read_response();

  // Waits up to `timeout_ms` for an answer to be readable; true when one may
  // be (a buffered line, bytes or end of stream on the socket).
  bool wait_readable(int timeout_ms);

  // Writes bytes that already form one or more complete request lines.
  morvane::Result<void, CallError> write_all(std::string_view bytes);
  uint64_t next_id() { return next_id_++; }

 private:
  explicit RpcConnection(int fd) : fd_(fd) {}
  morvane::Result<std::string, CallError> read_line();

  int fd_ = -1;
  uint64_t next_id_ = 1;
  std::string buffer_;  // received bytes not yet consumed
  std::size_t scanned_ = 0;  // bytes of buffer_ known to hold no line feed
};

// The result of an answer line: its `result`, or its `error` as a CallError.
morvane::Result<Json, CallError> response_result(Json response);

}  // namespace vesk::cli
