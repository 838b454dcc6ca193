// The JSON-RPC 2.0 envelope: requests decoded from a line, responses encoded
// as one compact line. Plain values; safe to move between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "morvane/common/result.h"

namespace vesk {

using Json = nlohmann::json;

// JSON-RPC error codes answered by the service.
inline constexpr int32_t PARSE_ERROR = -32700;
inline constexpr int32_t METHOD_NOT_FOUND = -32601;
inline constexpr int32_t INVALID_PARAMS = -32602;
inline constexpr int32_t INTERNAL_ERROR = -32603;

struct RpcRequest {
  std::string jsonrpc;  // kept as sent; never compared
  std::string method;
  Json params;  // null when absent
  Json id;      // null when absent; echoed back unchanged
};

struct RpcError {
  int32_t code = 0;
  std::string message;
  std::optional<Json> data;
};

struct RpcResponse {
  std::optional<Json> result;
  std::optional<RpcError> error_info;  // the "error" member
  Json id;

  static RpcResponse success(Json id, Json result);
  static RpcResponse error(Json id, int32_t code, std::string message);
};

// Decodes one line (line feed included or not). Fails with the reader's text
// for malformed JSON, nesting beyond the limit, a value that is not an object,
// a missing or non-text `jsonrpc` / `method`, or a repeated member.
morvane::Result<RpcRequest, std::string> decode_request(std::string_view line);

// The compact encoding, members in the order jsonrpc, result | error, id; the
// members of `result` in ascending key order. No trailing line feed.
std::string encode_response(const RpcResponse& response);

// Compact JSON text of a value, for logs.
std::string compact_json(const Json& value);

}  // namespace vesk
