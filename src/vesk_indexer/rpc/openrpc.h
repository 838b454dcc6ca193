// The OpenRPC description of the service's methods, answered by
// rpc.discover. Built from constant data on every call; stateless.
#pragma once

#include <nlohmann/json.hpp>

namespace vesk {

// The discovery document: `openrpc`, `info` and one `methods` entry per
// method (name, description, params, result) in the service's fixed order.
nlohmann::json openrpc_discover();

}  // namespace vesk
