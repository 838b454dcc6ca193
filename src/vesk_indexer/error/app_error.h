// AppError: every failure the service answers a client with.
//
// The first seven variants are the application errors with their own
// JSON-RPC codes (-32001 to -32007); every later variant answers -32603.
// Engine errors answer as IndexError; query-parser errors join as the
// engine's query parser lands.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "morvane/common/io_error.h"
#include "morvane/error/morvane_error.h"
#include "vesk_indexer/rpc/rpc_types.h"

namespace vesk {

namespace app_error {
struct DatabaseNotFound { std::string name; };
struct DatabaseExists { std::string name; };
struct NoDatabaseSelected {};
struct InvalidSchema { std::string text; };
struct InvalidQuery { std::string text; };
struct InvalidDocument { std::string text; };
struct FieldNotFound { std::string name; };
struct IndexError { morvane::MorvaneError error; };
struct Io { morvane::IoError error; };
struct Json { std::string text; };
}  // namespace app_error

class AppError {
 public:
  using Variant = std::variant<app_error::DatabaseNotFound, app_error::DatabaseExists,
                               app_error::NoDatabaseSelected, app_error::InvalidSchema,
                               app_error::InvalidQuery, app_error::InvalidDocument,
                               app_error::FieldNotFound, app_error::IndexError, app_error::Io,
                               app_error::Json>;

  template <class V, std::enable_if_t<std::is_constructible_v<Variant, V&&>, int> = 0>
  AppError(V&& v) : v_(std::forward<V>(v)) {}  // NOLINT
  AppError(morvane::IoError e) : v_(app_error::Io{std::move(e)}) {}  // NOLINT
  AppError(morvane::MorvaneError e) : v_(app_error::IndexError{std::move(e)}) {}  // NOLINT

  const Variant& variant() const { return v_; }

  // "Database not found: notes", "No database selected", "IO error: ...".
  std::string to_string() const;
  // -32001 minus the variant number for the first seven, else -32603.
  int32_t code() const;

 private:
  Variant v_;
};

RpcResponse app_error_to_response(Json id, const AppError& error);

}  // namespace vesk
