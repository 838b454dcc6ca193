/*
 * Serves the indexer's JSON-RPC methods. handle answers ping, exit and discovery on its own
 * executor and sends every other method to handle_blocking on the manager's blocking executor,
 * which dispatches on the exact method name. Each method decodes its params by name or by position
 * through a ParamRecord. Decoding failures answer INVALID_PARAMS, and AppError failures answer
 * with that error's code. The selected database is only a name kept in state_ under state_mu_, and
 * every call reopens it through the IndexManager, so db.delete and db.close clear it first.
 */
#include "vesk_indexer/handlers/rpc_handler.h"

#include <cmath>
#include <cstdlib>
#include <exception>
#include <limits>
#include <tuple>
#include <mutex>

#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "morvane/collector/count.h"
#include "morvane/collector/search.h"
#include "morvane/collector/top_docs.h"
#include "morvane/schema/term.h"
#include "vesk_indexer/document/document_conversion.h"
#include "vesk_indexer/error/exception_text.h"
#include "vesk_indexer/query/query_definition.h"
#include "vesk_indexer/rpc/json_decode.h"
#include "vesk_indexer/rpc/openrpc.h"
#include "vesk_indexer/rpc/shutdown.h"
#include "vesk_indexer/schema/schema_definition.h"

namespace vesk {
namespace {

using morvane::Err;
using morvane::Result;

// A method's parameter record: its name in decoder messages and its members
// in positional order.
struct ParamRecord {
  const char* name;
  // Order matters: an array params value is matched to these names by index, so CREATE_PARAMS
  // reads ["notes", {...}] as the name, then the schema.
  std::initializer_list<const char*> members;
};

// Shared by db.delete, db.close and db.select, which each take only a database name.
constexpr ParamRecord NAME_PARAMS{"NameParams", {"name"}};
constexpr ParamRecord CREATE_PARAMS{"CreateParams", {"name", "schema"}};
constexpr ParamRecord ADD_PARAMS{"AddDocumentParams", {"document"}};
constexpr ParamRecord ADD_BATCH_PARAMS{"AddBatchParams", {"documents"}};
constexpr ParamRecord DELETE_PARAMS{"DeleteParams", {"field", "value"}};
constexpr ParamRecord SEARCH_PARAMS{"SearchParams", {"query", "limit", "offset"}};
constexpr ParamRecord COUNT_PARAMS{"CountParams", {"query"}};

// Used by search.query when the object has no "limit" member or the array stops before index 1.
constexpr uint64_t DEFAULT_SEARCH_LIMIT = 10;

// Member `position` of `record` in `params`, given by name (an object;
// other members are ignored) or by position (an array). Fails with the
// decoder's text for a missing member or params of another JSON type.
Result<const Json*, std::string> param(const Json& params, const ParamRecord& record,
                                       size_t position) {
  // Callers pass a position inside the record; the index into members is not checked.
  const char* member = record.members.begin()[position];
  if (params.is_object()) {
    auto it = params.find(member);
    // Lookup is by exact key, e.g. params {"nme": "x"} for NAME_PARAMS fails with missing field
    // `name`.
    if (it == params.end()) return Err(fmt::format("missing field `{}`", member));
    return &*it;
  }
  if (params.is_array()) {
    // Example: ["notes"] read at CREATE_PARAMS position 1 has size 1 <= 1, giving "invalid length
    // 1, expected struct CreateParams with 2 elements". Extra trailing elements are not rejected.
    if (params.size() <= position) {
      return Err(fmt::format("invalid length {}, expected struct {} with {} elements",
                             params.size(), record.name, record.members.size()));
    }
    return &params[position];
  }
  // Null, string, number or boolean params all fail here, with the type error naming the struct.
  return Err(invalid_type(params, fmt::format("struct {}", record.name)));
}

// An optional member: nullptr when absent (by name, or past the end of the
// positional array).
Result<const Json*, std::string> optional_param(const Json& params, const ParamRecord& record,
                                                size_t position) {
  const char* member = record.members.begin()[position];
  if (params.is_object()) {
    auto it = params.find(member);
    return it == params.end() ? nullptr : &*it;
  }
  // Only an array too short for the position counts as absent. A present JSON null, by key or by
  // position, is still returned as a value and goes on to the decoder.
  if (params.is_array() && params.size() <= position) return nullptr;
  return param(params, record, position);
}

Result<uint64_t, std::string> unsigned_param(const Json& params, const ParamRecord& record,
                                             size_t position, uint64_t fallback) {
  MORVANE_ASSIGN_OR_RETURN(const Json* value, optional_param(params, record, position));
  // e.g. {"query": ...} with no "limit" yields the fallback of 10.
  if (value == nullptr) return fallback;
  // Any value up to the full 64-bit range is accepted; "usize" is the type name used in the
  // decoder's error text.
  return decode_unsigned(*value, std::numeric_limits<uint64_t>::max(), "usize");
}

// A score as the JSON number that reads back as the same 32-bit float, in
// its shortest form (1.36891, not 1.3689100742340088); null when it is not
// finite, which JSON cannot carry.
Json score_to_json(float score) {
  if (!std::isfinite(score)) return Json(nullptr);
  // fmt prints a float in its shortest round-trip digits, and strtod reads that text back into a
  // double. Widening the float straight to double would keep its binary expansion instead.
  return Json(std::strtod(fmt::format("{}", score).c_str(), nullptr));
}

// The query is member 0 in both SEARCH_PARAMS and COUNT_PARAMS, so one helper serves both.
Result<QueryDefinition, std::string> query_param(const Json& params, const ParamRecord& record) {
  MORVANE_ASSIGN_OR_RETURN(const Json* value, param(params, record, 0));
  return decode_query_definition(*value);
}

Result<std::string, std::string> text_param(const Json& params, const ParamRecord& record,
                                            size_t position) {
  MORVANE_ASSIGN_OR_RETURN(const Json* value, param(params, record, position));
  // There is no conversion: a name given as 5 fails with the decoder's type text.
  if (!value->is_string()) return Err(invalid_type(*value, "a string"));
  return value->get<std::string>();
}

RpcResponse invalid_params(const Json& id, const std::string& text) {
  // Every params failure answers INVALID_PARAMS, e.g. "Invalid params: missing field `name`".
  return RpcResponse::error(id, INVALID_PARAMS, "Invalid params: " + text);
}

// Converts `value` and hands it to the database's writer, holding the writer
// lock for that call only. Returns the operation's opstamp.
Result<morvane::Opstamp, AppError> add_json_document(IndexHandle& handle, const Json& value) {
  // Conversion runs before the writer is taken, so a document that fails to convert returns
  // without ever holding the writer lock.
  MORVANE_ASSIGN_OR_RETURN(morvane::CompactDoc document, json_to_document(value, handle.schema()));
  auto guard = handle.writer();
  auto added = guard->add_document(std::move(document));
  // The writer's failure is wrapped in AppError, so the client receives that variant's code.
  if (!added) return Err(AppError(std::move(added).error()));
  return *added;
}

}  // namespace

// A plain coroutine over pointers: the caller's frame outlives it, since the
// caller waits for it.
asio::awaitable<RpcResponse> RpcHandler::run_blocking(RpcHandler* handler, const RpcRequest* request) {
  // handle co_awaits this coroutine before its own request goes out of scope, and the handler
  // stays alive through the call, so both pointers stay valid.
  co_return handler->handle_blocking(*request);
}

// started_at_ is read from the steady clock once, here, and server.stats measures uptime from it.
RpcHandler::RpcHandler(std::shared_ptr<IndexManager> manager)
    : manager_(std::move(manager)), started_at_(std::chrono::steady_clock::now()) {}

asio::awaitable<RpcResponse> RpcHandler::handle(RpcRequest request) {
  const std::string& method = request.method;
  // These three methods need no database, so they answer at once without using the blocking pool.
  if (method == "server.ping") {
    co_return RpcResponse::success(std::move(request.id),
                                   Json{{"status", "ok"}, {"version", SERVER_VERSION}});
  }
  if (method == "server.exit") {
    // This only raises the flag and still answers the client; the actual stopping is left to
    // whatever reads SHUTDOWN_REQUESTED.
    SHUTDOWN_REQUESTED.store(true, std::memory_order_seq_cst);
    co_return RpcResponse::success(
        std::move(request.id), Json{{"success", true}, {"message", "Server shutdown initiated"}});
  }
  if (method == "rpc.discover") {
    co_return RpcResponse::success(std::move(request.id), openrpc_discover());
  }
  // Everything else may block: it runs on the blocking pool, and this
  // coroutine resumes on its own executor with the answer.
  std::tuple<std::exception_ptr, RpcResponse> outcome = co_await asio::co_spawn(
      manager_->blocking_executor(), run_blocking(this, &request),
      asio::experimental::as_tuple(asio::use_awaitable));
  // as_tuple hands back an exception thrown inside handle_blocking instead of rethrowing it here.
  // When one was thrown, it answers as an Io error of kind Other carrying the exception's text,
  // with code -32603.
  if (std::get<0>(outcome)) {
    co_return app_error_to_response(
        std::move(request.id), AppError(morvane::IoError(morvane::IoErrorKind::Other,
                                                         exception_text(std::get<0>(outcome)))));
  }
  co_return std::move(std::get<1>(outcome));
}

RpcResponse RpcHandler::handle_blocking(const RpcRequest& request) {
  const std::string& method = request.method;
  // Sums doc_count over every listed database; if listing fails, the whole call fails.
  if (method == "server.stats") {
    auto listed = manager_->list();
    if (!listed) return app_error_to_response(request.id, listed.error());
    uint64_t total_docs = 0;
    for (const IndexInfo& info : *listed) total_docs += info.doc_count;
    auto age = std::chrono::steady_clock::now() - started_at_;
    // Truncated to whole seconds, e.g. 2.9 s of uptime reports 2.
    uint64_t uptime = age.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::seconds>(age).count();
    return RpcResponse::success(request.id, Json{{"uptime_secs", uptime},
                                                 {"databases", static_cast<uint64_t>(listed->size())},
                                                 {"total_docs", total_docs}});
  }
  // Exact, case-sensitive name match; "DB.LIST" would reach METHOD_NOT_FOUND below.
  if (method == "db.list") return db_list(request);
  if (method == "db.create") return db_create(request);
  if (method == "db.delete") return db_delete(request);
  if (method == "db.close") return db_close(request);
  if (method == "db.select") return db_select(request);
  if (method == "db.info") return db_info(request);
  if (method == "schema.get") return schema_get(request);
  if (method == "doc.add") return doc_add(request);
  if (method == "doc.add_batch") return doc_add_batch(request);
  if (method == "search.query") return search_query(request);
  if (method == "search.count") return search_count(request);
  if (method == "doc.delete") return doc_delete(request);
  if (method == "index.commit") return index_commit(request);
  if (method == "index.reload") return index_reload(request);
  return RpcResponse::error(request.id, METHOD_NOT_FOUND, "Method not found: " + method);
}

// Copies the name under a shared lock and releases the lock before open, so a slow open never
// holds up db.select or unselect. Whatever name was read is the one opened, even if the selection
// changes in between.
Result<std::shared_ptr<IndexHandle>, AppError> RpcHandler::get_selected_index() {
  std::string name;
  {
    std::shared_lock lock(state_mu_);
    if (!state_.selected_index) return Err(AppError(app_error::NoDatabaseSelected{}));
    name = *state_.selected_index;
  }
  // Any failure from open is returned unchanged as this call's error.
  return manager_->open(name);
}

void RpcHandler::unselect(const std::string& name) {
  std::unique_lock lock(state_mu_);
  // Clears the selection only when it equals name; selecting "a" and closing "b" leaves "a"
  // selected.
  if (state_.selected_index == name) state_.selected_index.reset();
}

// Lists every database the manager knows, selected or not, in the manager's order.
RpcResponse RpcHandler::db_list(const RpcRequest& request) {
  auto listed = manager_->list();
  if (!listed) return app_error_to_response(request.id, listed.error());
  Json databases = Json::array();
  for (const IndexInfo& info : *listed) {
    databases.push_back(
        Json{{"name", info.name}, {"doc_count", info.doc_count}, {"size_bytes", info.size_bytes}});
  }
  return RpcResponse::success(request.id, Json{{"databases", std::move(databases)}});
}

RpcResponse RpcHandler::db_create(const RpcRequest& request) {
  // The name is decoded first, so params missing both members report the name.
  auto name = text_param(request.params, CREATE_PARAMS, 0);
  if (!name) return invalid_params(request.id, name.error());
  auto schema_json = param(request.params, CREATE_PARAMS, 1);
  if (!schema_json) return invalid_params(request.id, schema_json.error());
  // A bad schema answers INVALID_PARAMS, not InvalidSchema (-32004).
  auto definition = decode_schema_definition(**schema_json);
  if (!definition) return invalid_params(request.id, definition.error());
  auto created = manager_->create(*name, *definition);
  if (!created) return app_error_to_response(request.id, created.error());
  return RpcResponse::success(request.id, Json{{"success", true}, {"name", *name}});
}

RpcResponse RpcHandler::db_delete(const RpcRequest& request) {
  auto name = text_param(request.params, NAME_PARAMS, 0);
  if (!name) return invalid_params(request.id, name.error());
  // Unselecting comes before remove, so the selection can never name a removed database; it is
  // cleared even if remove then fails.
  unselect(*name);
  auto removed = manager_->remove(*name);
  if (!removed) return app_error_to_response(request.id, removed.error());
  return RpcResponse::success(request.id, Json{{"success", true}});
}

RpcResponse RpcHandler::db_close(const RpcRequest& request) {
  auto name = text_param(request.params, NAME_PARAMS, 0);
  if (!name) return invalid_params(request.id, name.error());
  unselect(*name);
  auto closed = manager_->close(*name);
  if (!closed) return app_error_to_response(request.id, closed.error());
  // was_open passes on the manager's answer to whether the database was open before this call.
  return RpcResponse::success(request.id, Json{{"success", true}, {"was_open", *closed}});
}

RpcResponse RpcHandler::db_select(const RpcRequest& request) {
  auto name = text_param(request.params, NAME_PARAMS, 0);
  if (!name) return invalid_params(request.id, name.error());
  auto handle = manager_->open(*name);
  if (!handle) return app_error_to_response(request.id, handle.error());
  // The open and the count happen before the selection is stored, so a failed open leaves the
  // previous selection in place.
  uint64_t doc_count = (*handle)->searcher().num_docs();
  {
    std::unique_lock lock(state_mu_);
    // Replaces any earlier selection; only the name is kept, never the handle.
    state_.selected_index = *name;
  }
  return RpcResponse::success(request.id,
                              Json{{"success", true}, {"name", *name}, {"doc_count", doc_count}});
}

RpcResponse RpcHandler::db_info(const RpcRequest& request) {
  auto handle = get_selected_index();
  if (!handle) return app_error_to_response(request.id, handle.error());
  // A single searcher supplies both doc_count and segment_count, so the two figures come from the
  // same view.
  morvane::Searcher searcher = (*handle)->searcher();
  // A failure to measure the directory is reported as 0 bytes rather than as an error.
  auto size = dir_size((*handle)->path());
  return RpcResponse::success(
      request.id, Json{{"name", (*handle)->name()},
                       {"doc_count", searcher.num_docs()},
                       {"size_bytes", size ? *size : uint64_t{0}},
                       {"segment_count", static_cast<uint64_t>(searcher.segment_readers().size())}});
}

RpcResponse RpcHandler::schema_get(const RpcRequest& request) {
  auto handle = get_selected_index();
  if (!handle) return app_error_to_response(request.id, handle.error());
  return RpcResponse::success(request.id, Json{{"fields", schema_fields_to_json((*handle)->schema())}});
}

RpcResponse RpcHandler::doc_add(const RpcRequest& request) {
  // Params are checked before the selection, so malformed params answer INVALID_PARAMS even when
  // no database is selected.
  auto document = param(request.params, ADD_PARAMS, 0);
  if (!document) return invalid_params(request.id, document.error());
  auto handle = get_selected_index();
  if (!handle) return app_error_to_response(request.id, handle.error());
  auto opstamp = add_json_document(**handle, **document);
  if (!opstamp) return app_error_to_response(request.id, opstamp.error());
  return RpcResponse::success(request.id, Json{{"success", true}, {"opstamp", *opstamp}});
}

RpcResponse RpcHandler::doc_add_batch(const RpcRequest& request) {
  auto documents = param(request.params, ADD_BATCH_PARAMS, 0);
  if (!documents) return invalid_params(request.id, documents.error());
  // A non-array value is rejected before any database work starts.
  if (!(*documents)->is_array()) return invalid_params(request.id, invalid_type(**documents, "a sequence"));
  auto handle = get_selected_index();
  if (!handle) return app_error_to_response(request.id, handle.error());
  // An empty array adds nothing and answers count 0 with opstamp 0.
  morvane::Opstamp last = 0;
  // The first failure ends the batch; the documents before it stay added.
  for (const Json& document : **documents) {
    auto opstamp = add_json_document(**handle, document);
    if (!opstamp) return app_error_to_response(request.id, opstamp.error());
    last = *opstamp;
  }
  // This is reached only when every document was added, so count equals the array size.
  return RpcResponse::success(request.id, Json{{"success", true},
                                               {"count", static_cast<uint64_t>((*documents)->size())},
                                               {"opstamp", last}});
}

RpcResponse RpcHandler::doc_delete(const RpcRequest& request) {
  auto field_name = text_param(request.params, DELETE_PARAMS, 0);
  if (!field_name) return invalid_params(request.id, field_name.error());
  auto value = param(request.params, DELETE_PARAMS, 1);
  if (!value) return invalid_params(request.id, value.error());
  auto handle = get_selected_index();
  if (!handle) return app_error_to_response(request.id, handle.error());
  auto field = (*handle)->schema().get_field(*field_name);
  // An unknown field answers FieldNotFound, code -32007.
  if (!field) return app_error_to_response(request.id, app_error::FieldNotFound{*field_name});

  // The term follows the JSON type of the value, not the field's type; text
  // is taken verbatim, without tokenizing.
  const Json& v = **value;
  std::optional<morvane::Term> term;
  if (v.is_string()) {
    term = morvane::Term::from_field_text(*field, v.get_ref<const std::string&>());
  } else if (v.is_number_integer()) {
    // By sign, whichever way the JSON value stores the integer.
    if (v.is_number_unsigned() || v.get<int64_t>() >= 0) {
      term = morvane::Term::from_field_u64(*field, v.get<uint64_t>());
    } else {
      term = morvane::Term::from_field_i64(*field, v.get<int64_t>());
    }
  } else if (v.is_number_float()) {
    // Fractional numbers such as 1.5 are refused before the writer is touched.
    return RpcResponse::error(request.id, INVALID_PARAMS, "Invalid numeric value");
  } else {
    // Booleans, null, arrays and objects end up here.
    return RpcResponse::error(request.id, INVALID_PARAMS, "Value must be string or number");
  }
  {
    // The writer lock lives only in this block and is released before the response is built.
    auto guard = (*handle)->writer();
    guard->delete_term(*term);
  }
  return RpcResponse::success(request.id, Json{{"success", true}});
}

RpcResponse RpcHandler::index_commit(const RpcRequest& request) {
  auto handle = get_selected_index();
  if (!handle) return app_error_to_response(request.id, handle.error());
  auto opstamp = (*handle)->commit();
  if (!opstamp) return app_error_to_response(request.id, opstamp.error());
  return RpcResponse::success(request.id, Json{{"success", true}, {"opstamp", *opstamp}});
}

RpcResponse RpcHandler::index_reload(const RpcRequest& request) {
  auto handle = get_selected_index();
  if (!handle) return app_error_to_response(request.id, handle.error());
  auto reloaded = (*handle)->reload();
  if (!reloaded) return app_error_to_response(request.id, reloaded.error());
  return RpcResponse::success(request.id, Json{{"success", true}});
}

RpcResponse RpcHandler::search_query(const RpcRequest& request) {
  // Decoded in the order query, limit, offset, and only the first failure is reported.
  auto definition = query_param(request.params, SEARCH_PARAMS);
  if (!definition) return invalid_params(request.id, definition.error());
  auto limit = unsigned_param(request.params, SEARCH_PARAMS, 1, DEFAULT_SEARCH_LIMIT);
  if (!limit) return invalid_params(request.id, limit.error());
  auto offset = unsigned_param(request.params, SEARCH_PARAMS, 2, 0);
  if (!offset) return invalid_params(request.id, offset.error());
  // The top-documents collector needs room for one hit; its memory follows
  // the matches, never limit or offset, so huge values are harmless.
  if (*limit == 0) return invalid_params(request.id, "limit must be at least 1");

  auto handle = get_selected_index();
  if (!handle) return app_error_to_response(request.id, handle.error());
  // The timing leaves out params decoding and the opening of the database; it covers query
  // building, both searches and loading the documents.
  const auto started = std::chrono::steady_clock::now();
  auto query = to_morvane_query(*definition, (*handle)->schema());
  if (!query) return app_error_to_response(request.id, query.error());

  // One searcher for the count and the hits, so that they agree while
  // commits and reloads go on.
  const morvane::Searcher searcher = (*handle)->searcher();
  // total_hits counts every match, whatever the limit and offset.
  auto total = searcher.search(**query, morvane::collector::Count());
  if (!total) return app_error_to_response(request.id, AppError(std::move(total).error()));
  auto top = searcher.search(**query, morvane::collector::TopDocs::with_limit(*limit).and_offset(*offset));
  if (!top) return app_error_to_response(request.id, AppError(std::move(top).error()));

  Json hits = Json::array();
  // Each hit's stored document is loaded from the same searcher; a single failed load fails the
  // whole response, with no partial hits.
  for (const auto& [score, address] : *top) {
    auto document = searcher.doc(address);
    if (!document) return app_error_to_response(request.id, AppError(std::move(document).error()));
    Json hit = Json::object();
    hit["doc"] = doc_to_json(*document, (*handle)->schema());
    hit["score"] = score_to_json(score);
    hits.push_back(std::move(hit));
  }
  const auto elapsed = std::chrono::steady_clock::now() - started;
  // Truncated, so a search under 1 ms reports 0.
  const uint64_t took_ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  return RpcResponse::success(request.id, Json{{"hits", std::move(hits)},
                                               {"took_ms", took_ms},
                                               {"total_hits", static_cast<uint64_t>(*total)}});
}

RpcResponse RpcHandler::search_count(const RpcRequest& request) {
  auto definition = query_param(request.params, COUNT_PARAMS);
  if (!definition) return invalid_params(request.id, definition.error());
  auto handle = get_selected_index();
  if (!handle) return app_error_to_response(request.id, handle.error());
  auto query = to_morvane_query(*definition, (*handle)->schema());
  if (!query) return app_error_to_response(request.id, query.error());
  // Uses a fresh searcher from the handle, one that no other call shares.
  auto count = (*handle)->searcher().search(**query, morvane::collector::Count());
  if (!count) return app_error_to_response(request.id, AppError(std::move(count).error()));
  return RpcResponse::success(request.id, Json{{"count", static_cast<uint64_t>(*count)}});
}

}  // namespace vesk
