/*
 * Implements the client's JSON-RPC connection over a Unix stream socket. Requests are single JSON
 * lines sent with write_all. read_line keeps surplus received bytes in buffer_ for the next line
 * and remembers in scanned_ how far it has already searched for a line feed. read_response parses
 * one line, and response_result turns it into a result or a CallError. call is send_request
 * followed by read_response; a pipelining caller makes the same two calls separately.
 */
#include "vesk_cli/rpc_connection.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <fmt/format.h>

namespace vesk::cli {

using morvane::Err;
using morvane::Result;

Result<RpcConnection, std::string> RpcConnection::connect(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path needs a byte for the terminating zero, so a path as long as the array is refused.
  // address was zero-filled, so copying exactly size bytes leaves it terminated.
  if (path.size() >= sizeof(address.sun_path)) {
    return Err(fmt::format("cannot connect to {}: socket path too long", path));
  }
  std::memcpy(address.sun_path, path.data(), path.size());
  // SOCK_CLOEXEC keeps the descriptor from passing to programs this process executes.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Err(fmt::format("cannot create a socket: {}", std::strerror(errno)));
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    // errno is saved because close may overwrite it before the message is built.
    const int error = errno;
    ::close(fd);
    return Err(fmt::format("cannot connect to {}: {}", path, std::strerror(error)));
  }
  return RpcConnection(fd);
}

RpcConnection::RpcConnection(RpcConnection&& other) noexcept
    : fd_(other.fd_), next_id_(other.next_id_), buffer_(std::move(other.buffer_)), scanned_(other.scanned_) {
  // The moved-from object gives up the descriptor, so its destructor does not close it.
  other.fd_ = -1;
}

RpcConnection& RpcConnection::operator=(RpcConnection&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    next_id_ = other.next_id_;
    buffer_ = std::move(other.buffer_);
    scanned_ = other.scanned_;
    other.fd_ = -1;
  }
  return *this;
}

RpcConnection::~RpcConnection() {
  if (fd_ >= 0) ::close(fd_);
}

Result<void, CallError> RpcConnection::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE. The
    // loop resends the rest after a partial send.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err(CallError::transport(fmt::format("cannot send to the server: {}", std::strerror(errno))));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<std::string, CallError> RpcConnection::read_line() {
  for (;;) {
    // The search starts at scanned_, so a long line arriving in many chunks is not searched again
    // from its start after each chunk.
    const std::size_t end = buffer_.find('\n', scanned_);
    if (end != std::string::npos) {
      std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      // Bytes after the returned line were never searched, so the next search must start at 0.
      scanned_ = 0;
      return line;
    }
    scanned_ = buffer_.size();
    char chunk[65536];
    const ssize_t n = ::recv(fd_, chunk, sizeof(chunk), 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err(CallError::transport(fmt::format("cannot read from the server: {}", std::strerror(errno))));
    }
    // recv returns 0 when the server has closed; a partial line left in buffer_ is not returned.
    if (n == 0) return Err(CallError::transport("the server closed the connection"));
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

bool RpcConnection::wait_readable(int timeout_ms) {
  // A line already in buffer_ counts as readable without polling the socket.
  if (buffer_.find('\n', scanned_) != std::string::npos) return true;
  pollfd descriptor{fd_, POLLIN, 0};
  // poll reports POLLHUP and errors in revents even though only POLLIN was asked for, so a closed
  // socket also returns true, and the next read reports it.
  return ::poll(&descriptor, 1, timeout_ms) != 0;
}

Result<uint64_t, CallError> RpcConnection::send_request(std::string_view method, std::string_view params_json) {
  // The id is taken before writing, so a failed write still uses up an id.
  const uint64_t id = next_id();
  std::string line;
  line.reserve(64 + method.size() + params_json.size());
  line += R"({"jsonrpc":"2.0","method":)";
  // Dumping the method as a JSON string escapes any quotes or backslashes in it.
  line += Json(std::string(method)).dump();
  if (!params_json.empty()) {
    line += R"(,"params":)";
    line += params_json;
  }
  // "}}" is fmt's escape for one literal brace, which closes the object. With id 7 this appends
  // ,"id":7} and the line feed that ends the request.
  line += fmt::format(",\"id\":{}}}\n", id);
  MORVANE_TRY(write_all(line));
  return id;
}

Result<Json, CallError> response_result(Json response) {
  if (!response.is_object()) return Err(CallError::transport("the server's answer is not a JSON object"));
  // An error object wins over a result. An error member that is not an object is ignored, and the
  // result is looked for instead.
  if (auto error = response.find("error"); error != response.end() && error->is_object()) {
    const auto code = error->value("code", Json(0));
    const auto message = error->value("message", Json(""));
    // A missing or non-integer code becomes 0, and a message that is not a string is shown as its
    // JSON text.
    return Err(CallError::rpc(code.is_number_integer() ? code.get<int64_t>() : 0,
                              message.is_string() ? message.get<std::string>() : message.dump()));
  }
  auto result = response.find("result");
  if (result == response.end()) return Err(CallError::transport("the server's answer has no result"));
  // Any JSON value, null included, is a valid result.
  return std::move(*result);
}

Result<Json, CallError> RpcConnection::read_response() {
  MORVANE_ASSIGN_OR_RETURN(std::string line, read_line());
  Json response = Json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (response.is_discarded()) return Err(CallError::transport("the server's answer is not JSON"));
  return response_result(std::move(response));
}

Result<Json, CallError> RpcConnection::call(std::string_view method, const Json& params) {
  // Null params give an empty text, which send_request takes as "omit params".
  MORVANE_TRY(send_request(method, params.is_null() ? std::string() : params.dump()));
  return read_response();
}

}  // namespace vesk::cli
