// Fuzz target: request lines. The input is what a client writes to the
// socket, cut into lines (the first few are used). Each line goes the way a
// connection takes it: the UTF-8 check, decoding of the envelope, rpc.health
// answered at once, every other method through the request handler on an
// event loop, the response encoded. The connection starts with the fuzz
// database selected. Inputs that may change what is on disk (creating,
// deleting, closing databases, adding or deleting documents, committing)
// are followed by a reset of the base directory to the prepared database, so
// that every input meets the same state.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

// After the standard headers: asio picks its allocation functions from
// macros those headers define, and every file must agree on them.
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include "fuzz/fuzz_database.h"
#include "fuzz/fuzz_util.h"
#include "morvane/common/utf8.h"
#include "vesk_indexer/handlers/rpc_handler.h"
#include "vesk_indexer/rpc/rpc_types.h"

namespace {

constexpr int MAX_LINES = 4;

std::filesystem::path g_base_dir;
std::filesystem::path g_pristine_dir;
std::shared_ptr<vesk::IndexManager> g_manager;

const std::set<std::string, std::less<>> CHANGING_METHODS = {
    "db.create", "db.delete", "db.close", "doc.add", "doc.add_batch", "doc.delete", "index.commit"};

// Drops every open database without committing and puts the prepared one
// back as the only database.
void reset_base_dir() {
  for (const auto& entry : std::filesystem::directory_iterator(g_base_dir)) {
    (void)g_manager->close(entry.path().filename().string());
  }
  for (const auto& entry : std::filesystem::directory_iterator(g_base_dir)) {
    std::filesystem::remove_all(entry.path());
  }
  std::filesystem::copy(g_pristine_dir, g_base_dir / vesk::fuzz::FUZZ_DATABASE,
                        std::filesystem::copy_options::recursive);
}

vesk::RpcResponse answer(vesk::RpcHandler& handler, vesk::RpcRequest request) {
  asio::io_context io;
  std::optional<vesk::RpcResponse> response;
  asio::co_spawn(io, handler.handle(std::move(request)),
                 [&](std::exception_ptr error, vesk::RpcResponse answered) {
                   FUZZ_CHECK(!error);
                   response = std::move(answered);
                 });
  io.run();
  FUZZ_CHECK(response.has_value());
  return std::move(*response);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_base_dir = vesk::fuzz::make_temp_dir("vesk-request-fuzz-");
  g_pristine_dir = vesk::fuzz::make_temp_dir("vesk-request-fuzz-pristine-");
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(g_base_dir, ec);
    std::filesystem::remove_all(g_pristine_dir, ec);
  });
  g_manager = std::make_shared<vesk::IndexManager>(g_base_dir);
  vesk::fuzz::prepare_fuzz_database(g_manager);
  g_manager->close_all();
  std::filesystem::remove_all(g_pristine_dir);
  std::filesystem::copy(g_base_dir / vesk::fuzz::FUZZ_DATABASE, g_pristine_dir,
                        std::filesystem::copy_options::recursive);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  vesk::RpcHandler handler(g_manager);
  vesk::fuzz::must_call(handler, "db.select", vesk::Json{{"name", vesk::fuzz::FUZZ_DATABASE}});
  bool changed = false;
  size_t start = 0;
  for (int n = 0; n < MAX_LINES && start < text.size(); ++n) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    // A connection ends at a line that is not UTF-8.
    if (!morvane::is_valid_utf8(line)) break;
    auto request = vesk::decode_request(line);
    vesk::RpcResponse response;
    if (!request) {
      response = vesk::RpcResponse::error(nullptr, -32700, "Parse error: " + request.error());
    } else if (request->method == "rpc.health") {
      response = vesk::RpcResponse::success(std::move(request->id), vesk::Json{{"status", "ok"}});
    } else {
      changed = changed || CHANGING_METHODS.contains(request->method);
      response = answer(handler, std::move(request).value());
    }
    const std::string encoded = vesk::encode_response(response);
    FUZZ_CHECK(!encoded.empty() && encoded.find('\n') == std::string::npos);
  }
  if (changed) reset_base_dir();
  return 0;
}
