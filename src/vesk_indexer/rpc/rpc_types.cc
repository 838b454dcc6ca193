/*
 * Decodes a JSON-RPC request line into RpcRequest and encodes RpcResponse as one compact line.
 * decode_request parses through parse_json_line, then moves the envelope members out of the parsed
 * object; encode_response writes the envelope by hand and delegates each value to compact_json.
 */
#include "vesk_indexer/rpc/rpc_types.h"

#include <fmt/format.h>

#include "vesk_indexer/rpc/json_decode.h"
#include "vesk_indexer/rpc/json_line_reader.h"

namespace vesk {
namespace {

// Moves the string out of `object`, leaving the member empty; decode_request discards the object
// afterwards. The error names kind and value, e.g. "invalid type: integer 2, expected a string for
// field `jsonrpc`".
morvane::Result<std::string, std::string> take_text_member(Json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end()) return morvane::Err(fmt::format("missing field `{}`", name));
  if (!it->is_string()) {
    return morvane::Err(
        fmt::format("invalid type: {} {}, expected a string for field `{}`", json_kind(*it),
                    compact_json(*it), name));
  }
  return std::move(it->get_ref<std::string&>());
}

// An absent member and an explicit null both come back as null, so callers cannot tell them apart.
Json take_member_or_null(Json& object, const char* name) {
  auto it = object.find(name);
  return it == object.end() ? Json() : std::move(*it);
}

}  // namespace

RpcResponse RpcResponse::success(Json id, Json result) {
  RpcResponse r;
  r.id = std::move(id);
  r.result = std::move(result);
  return r;
}

RpcResponse RpcResponse::error(Json id, int32_t code, std::string message) {
  RpcResponse r;
  r.id = std::move(id);
  r.error_info = RpcError{code, std::move(message), std::nullopt};
  return r;
}

morvane::Result<RpcRequest, std::string> decode_request(std::string_view line) {
  MORVANE_ASSIGN_OR_RETURN(Json value,
                           parse_json_line(line, {"jsonrpc", "method", "params", "id"}));
  if (!value.is_object()) {
    return morvane::Err(fmt::format("invalid type: {}, expected struct RpcRequest", json_kind(value)));
  }
  RpcRequest request;
  // jsonrpc is checked before method, so a line missing both reports `jsonrpc`.
  MORVANE_ASSIGN_OR_RETURN(request.jsonrpc, take_text_member(value, "jsonrpc"));
  MORVANE_ASSIGN_OR_RETURN(request.method, take_text_member(value, "method"));
  request.params = take_member_or_null(value, "params");
  request.id = take_member_or_null(value, "id");
  return request;
}

std::string compact_json(const Json& value) {
  // Strings come from validated UTF-8 input or from our own code; replacing
  // invalid sequences keeps the encoder total anyway.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string encode_response(const RpcResponse& response) {
  // Built by hand because a json object would emit its keys sorted, putting error and id before
  // jsonrpc.
  std::string out = R"({"jsonrpc":"2.0",)";
  // If both error_info and result are set, only the error is written.
  if (response.error_info) {
    const RpcError& e = *response.error_info;
    out += R"("error":{"code":)";
    out += std::to_string(e.code);
    out += R"(,"message":)";
    out += compact_json(Json(e.message));
    if (e.data) {
      out += R"(,"data":)";
      out += compact_json(*e.data);
    }
    out += "},";
  } else {
    out += R"("result":)";
    out += response.result ? compact_json(*response.result) : "null";
    out += ',';
  }
  out += R"("id":)";
  out += compact_json(response.id);
  out += '}';
  return out;
}

}  // namespace vesk
