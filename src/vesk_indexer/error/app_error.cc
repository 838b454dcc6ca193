/*
 * Turns an AppError into the text and JSON-RPC code a client sees, and packs both into an error
 * response. to_string visits the variant with Render, which gives one message per alternative.
 * code works the number out from the alternative's position in the Variant, so reordering its
 * first seven alternatives changes the codes clients receive.
 */
#include "vesk_indexer/error/app_error.h"

namespace vesk {
namespace {

// The number of variants that carry their own application code.
constexpr size_t APPLICATION_VARIANTS = 7;

// std::visit needs an overload here for every Variant alternative; adding an alternative without
// one stops the file compiling.
struct Render {
  std::string operator()(const app_error::DatabaseNotFound& e) const { return "Database not found: " + e.name; }
  std::string operator()(const app_error::DatabaseExists& e) const { return "Database already exists: " + e.name; }
  std::string operator()(const app_error::NoDatabaseSelected&) const { return "No database selected"; }
  std::string operator()(const app_error::InvalidSchema& e) const { return "Invalid schema: " + e.text; }
  std::string operator()(const app_error::InvalidQuery& e) const { return "Invalid query: " + e.text; }
  std::string operator()(const app_error::InvalidDocument& e) const { return "Invalid document: " + e.text; }
  std::string operator()(const app_error::FieldNotFound& e) const { return "Field not found: " + e.name; }
  std::string operator()(const app_error::IndexError& e) const { return "Index error: " + e.error.to_string(); }
  std::string operator()(const app_error::Io& e) const { return "IO error: " + e.error.to_string(); }
  std::string operator()(const app_error::Json& e) const { return "Parse error: " + e.text; }
};

}  // namespace

std::string AppError::to_string() const { return std::visit(Render{}, v_); }

int32_t AppError::code() const {
  size_t index = v_.index();
  // Position maps to a code, e.g. NoDatabaseSelected at index 2 gives -32001 - 2 = -32003, while
  // Io at index 8 falls through to INTERNAL_ERROR.
  if (index < APPLICATION_VARIANTS) return -32001 - static_cast<int32_t>(index);
  return INTERNAL_ERROR;
}

RpcResponse app_error_to_response(Json id, const AppError& error) {
  return RpcResponse::error(std::move(id), error.code(), error.to_string());
}

}  // namespace vesk
