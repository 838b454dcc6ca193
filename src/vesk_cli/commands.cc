/*
 * Runs each client command over the session's RPC connection and prints the answer as JSON or as a
 * table. Every command goes through call, which connects lazily via connect_session, turns a
 * failed answer into an exit status, and drops a broken connection so the next command reconnects.
 * The session caches which database is selected and the schema of one database, so select and
 * load_schema skip server calls that would repeat earlier ones. Commands that change those facts
 * (use, a call of db.select, delete) update the cache. Search and count first translate the short
 * query form against the cached schema; with --explain they print the result instead of sending
 * it.
 */
#include "vesk_cli/commands.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include <fmt/format.h>

namespace vesk::cli {

namespace {

// Prints a failed call and gives its exit status.
int report(const CallError& error) {
  // A transport failure has no server code, so only its message is printed and the status is 3.
  // Any other failure is an error answer from the server, printed with its code, and gives status
  // 1.
  if (error.kind == CallError::Kind::Transport) {
    std::fprintf(stderr, "Error: %s\n", error.message.c_str());
    return EXIT_UNREACHABLE;
  }
  std::fprintf(stderr, "Error %lld: %s\n", static_cast<long long>(error.code), error.message.c_str());
  return EXIT_ERROR_RESPONSE;
}

// Calls `method`; on failure prints it and stores the exit status.
std::optional<Json> call(Session& session, const std::string& method, const Json& params, int& status) {
  // The assignment makes status carry a connect failure (3) back to the caller; on success it is
  // overwritten below.
  if ((status = connect_session(session)) != EXIT_OK) return std::nullopt;
  auto result = session.connection->call(method, params);
  if (!result) {
    status = report(result.error());
    // A broken connection is not reused by the shell.
    if (status == EXIT_UNREACHABLE) {
      // Clearing selected matters as much as the reset: a new connection starts with nothing
      // selected, so select must send db.select again.
      session.connection.reset();
      session.selected.clear();
    }
    return std::nullopt;
  }
  status = EXIT_OK;
  return std::move(result).value();
}

int select(Session& session, const std::string& name) {
  // The server call is skipped only when a live connection already has name selected. After a
  // reconnect, selected is empty, so db.select is sent again.
  if (session.connection && session.selected == name) return EXIT_OK;
  int status = EXIT_OK;
  if (!call(session, "db.select", Json{{"name", name}}, status)) return status;
  session.selected = name;
  return EXIT_OK;
}

int load_schema(Session& session, const std::string& name) {
  // The cached schema is reused only for the same database and only when it is non-empty, so a
  // database whose schema has no fields is fetched again each time.
  if (session.schema_of == name && !session.schema.empty()) return EXIT_OK;
  int status = select(session, name);
  if (status != EXIT_OK) return status;
  auto result = call(session, "schema.get", Json(), status);
  if (!result) return status;
  // The schema is cleared and schema_of set only after a successful fetch, so a failed fetch
  // leaves the previous cache as it was.
  session.schema.clear();
  // A missing fields member gives an empty schema; a field without a name or type gets an empty
  // string.
  for (const Json& field : result->value("fields", Json::array())) {
    session.schema.push_back(SchemaField{field.value("name", ""), field.value("type", "")});
  }
  session.schema_of = name;
  return EXIT_OK;
}

std::optional<std::string> read_file(const std::string& path) {
  // "-" reads standard input to its end. Any other path is opened in binary mode so the bytes are
  // read unchanged; a file that cannot be opened gives nullopt.
  if (path == "-") return std::string(std::istreambuf_iterator<char>(std::cin), {});
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void print_json(const Json& value, OutputFormat format) {
  // Table format indents by two spaces; any other format uses indent -1, one line per value.
  // Invalid UTF-8 in strings is replaced instead of throwing, and non-ASCII text is written as it
  // is.
  std::puts(value.dump(format == OutputFormat::Table ? 2 : -1, ' ', false, Json::error_handler_t::replace).c_str());
}

// The query definition for `options` against database `name`.
std::optional<Json> build_query(Session& session, const std::string& name, const SearchOptions& options,
                                int& status) {
  if ((status = load_schema(session, name)) != EXIT_OK) return std::nullopt;
  std::string field = options.field;
  // Without --field the schema's default search field is used, and the empty string is passed on
  // when the schema has none.
  if (field.empty()) field = default_search_field(session.schema).value_or("");
  auto query = translate_query(options.query, session.schema, field);
  if (!query) {
    // A query that cannot be translated is a usage error, status 2, with the translator's message
    // after "query: ".
    status = usage_error("query: " + query.error());
    return std::nullopt;
  }
  return std::move(query).value();
}

// The query to send for a search or count: build_query's, printed instead
// with --explain-query (then nullopt with status EXIT_OK).
std::optional<Json> query_to_send(Session& session, const std::string& name,
                                  const SearchOptions& options, int& status) {
  auto query = build_query(session, name, options, status);
  // With --explain the definition is printed and nullopt is returned with status 0, so the caller
  // stops without sending anything yet reports success.
  if (query && options.explain) {
    print_json(*query, session.format);
    status = EXIT_OK;
    return std::nullopt;
  }
  // On a build failure, query is nullopt and status holds the nonzero value set by build_query.
  return query;
}

}  // namespace

int usage_error(const std::string& message) {
  std::fprintf(stderr, "Error: %s\n", message.c_str());
  return EXIT_USAGE;
}

int connect_session(Session& session) {
  // An existing connection is kept here; call resets it after a transport failure, which forces a
  // reconnect.
  if (session.connection) return EXIT_OK;
  auto connection = RpcConnection::connect(session.socket_path);
  if (!connection) {
    std::fprintf(stderr, "Error: %s\n", connection.error().c_str());
    return EXIT_UNREACHABLE;
  }
  session.connection.emplace(std::move(connection).value());
  // A fresh connection has no database selected yet, so the cached selection is forgotten.
  session.selected.clear();
  return EXIT_OK;
}

int cmd_use(Session& session, const std::string& name, bool quiet) {
  int status = EXIT_OK;
  // Unlike select, this always sends db.select so that the answer's doc_count can be shown.
  auto result = call(session, "db.select", Json{{"name", name}}, status);
  if (!result) return status;
  session.selected = name;
  // doc_count is shown as 0 when the answer lacks it.
  if (!quiet) std::printf("Using %s (%s documents)\n", name.c_str(), cell_text(result->value("doc_count", Json(0))).c_str());
  return EXIT_OK;
}

int cmd_call(Session& session, const std::string& method, const std::string& params_text) {
  Json params;
  // Empty PARAMS leaves params null. Parsing without exceptions yields a discarded value on bad
  // input, which becomes status 2 before anything is sent.
  if (!params_text.empty()) {
    params = Json::parse(params_text, nullptr, /*allow_exceptions=*/false);
    if (params.is_discarded()) return usage_error("PARAMS is not valid JSON: " + params_text);
  }
  int status = EXIT_OK;
  auto result = call(session, method, params, status);
  if (!result) return status;
  // Selecting through `call` changes the connection's selection.
  if (method == "db.select" && params.is_object() && params.contains("name") && params["name"].is_string()) {
    session.selected = params["name"].get<std::string>();
  }
  print_json(*result, session.format);
  return EXIT_OK;
}

int cmd_db_list(Session& session) {
  int status = EXIT_OK;
  auto result = call(session, "db.list", Json(), status);
  if (!result) return status;
  const Json databases = result->value("databases", Json::array());
  // JSON format prints each database as one compact line; table format builds rows of name,
  // document count and size.
  if (session.format == OutputFormat::Json) {
    for (const Json& database : databases) print_json(database, session.format);
    return EXIT_OK;
  }
  std::vector<std::vector<std::string>> rows;
  for (const Json& database : databases) {
    rows.push_back({cell_text(database.value("name", Json(""))), cell_text(database.value("doc_count", Json(0))),
                    cell_text(database.value("size_bytes", Json(0)))});
  }
  print_table({"NAME", "DOCS", "BYTES"}, rows, terminal_width());
  return EXIT_OK;
}

namespace {

// Calls `method` and prints its result as one object; the exit status.
int call_and_print(Session& session, const char* method, Json params) {
  int status = EXIT_OK;
  auto result = call(session, method, std::move(params), status);
  if (!result) return status;
  print_object(*result, session.format);
  return EXIT_OK;
}

}  // namespace

int cmd_db_create(Session& session, const std::string& name, const std::string& schema_file) {
  auto text = read_file(schema_file);
  // The schema file is read and parsed before any server call, so a bad file is a usage error with
  // status 2 and the server is never contacted.
  if (!text) return usage_error("cannot read " + schema_file);
  Json schema = Json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (schema.is_discarded()) return usage_error(schema_file + " is not valid JSON");
  return call_and_print(session, "db.create", Json{{"name", name}, {"schema", std::move(schema)}});
}

int cmd_db_delete(Session& session, const std::string& name) {
  int status = EXIT_OK;
  auto result = call(session, "db.delete", Json{{"name", name}}, status);
  if (!result) return status;
  // The deleted database no longer matches the cached selection or schema, so both are forgotten
  // and the next select or load_schema asks the server again.
  if (session.selected == name) session.selected.clear();
  if (session.schema_of == name) session.schema_of.clear();
  print_object(*result, session.format);
  return EXIT_OK;
}

int cmd_db_info(Session& session, const std::string& name) {
  // info and schema act on the selected database, so name is selected first.
  int status = select(session, name);
  if (status != EXIT_OK) return status;
  return call_and_print(session, "db.info", Json());
}

int cmd_schema(Session& session, const std::string& name) {
  int status = select(session, name);
  if (status != EXIT_OK) return status;
  auto result = call(session, "schema.get", Json(), status);
  if (!result) return status;
  const Json fields = result->value("fields", Json::array());
  if (session.format == OutputFormat::Json) {
    for (const Json& field : fields) print_json(field, session.format);
    return EXIT_OK;
  }
  std::vector<std::vector<std::string>> rows;
  for (const Json& field : fields) {
    rows.push_back({cell_text(field.value("name", Json(""))), cell_text(field.value("type", Json(""))),
                    cell_text(field.value("stored", Json(false))), cell_text(field.value("indexed", Json(false))),
                    cell_text(field.value("fast", Json(false)))});
  }
  print_table({"FIELD", "TYPE", "STORED", "INDEXED", "FAST"}, rows, terminal_width());
  return EXIT_OK;
}

int cmd_add(Session& session, const std::string& name, const std::string& file) {
  auto text = read_file(file);
  if (!text) return usage_error("cannot read " + file);
  // One object, an array of objects, or JSON Lines.
  Json documents = Json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (documents.is_discarded()) {
    documents = Json::array();
    std::istringstream lines(*text);
    std::string line;
    uint64_t number = 0;
    while (std::getline(lines, line)) {
      ++number;
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      Json document = Json::parse(line, nullptr, /*allow_exceptions=*/false);
      if (document.is_discarded()) return usage_error(fmt::format("{} line {}: not valid JSON", file, number));
      documents.push_back(std::move(document));
    }
  }
  // The database is selected only after the input has parsed, so bad input never reaches the
  // server.
  int status = select(session, name);
  if (status != EXIT_OK) return status;
  // A single object goes to doc.add; anything else, including the array built from JSON Lines,
  // goes to doc.add_batch.
  const bool single = documents.is_object();
  auto result = single ? call(session, "doc.add", Json{{"document", std::move(documents)}}, status)
                       : call(session, "doc.add_batch", Json{{"documents", std::move(documents)}}, status);
  if (!result) return status;
  print_object(*result, session.format);
  return EXIT_OK;
}

int cmd_commit(Session& session, const std::string& name) {
  int status = select(session, name);
  if (status != EXIT_OK) return status;
  auto result = call(session, "index.commit", Json(), status);
  if (!result) return status;
  // Reloading at once makes the commit visible to the next search.
  if (!call(session, "index.reload", Json(), status)) return status;
  // The commit's answer is printed, not the reload's.
  print_object(*result, session.format);
  return EXIT_OK;
}

int cmd_search(Session& session, const std::string& name, const SearchOptions& options) {
  int status = EXIT_OK;
  auto query = query_to_send(session, name, options, status);
  if (!query) return status;
  // A limit of 0 is refused before the search is sent.
  if (options.limit == 0) return usage_error("--limit must be at least 1");
  auto result = call(session, "search.query",
                     Json{{"query", std::move(*query)}, {"limit", options.limit}, {"offset", options.offset}}, status);
  if (!result) return status;
  std::vector<std::string> order;
  // Hit columns follow the schema order that build_query loaded into the session.
  for (const SchemaField& field : session.schema) order.push_back(field.name);
  print_hits(*result, options.offset, session.format, order);
  return EXIT_OK;
}

int cmd_count(Session& session, const std::string& name, const SearchOptions& options) {
  int status = EXIT_OK;
  auto query = query_to_send(session, name, options, status);
  if (!query) return status;
  auto result = call(session, "search.count", Json{{"query", std::move(*query)}}, status);
  if (!result) return status;
  // In table format only the bare count is printed, such as 42; other formats print the whole
  // answer.
  if (session.format == OutputFormat::Table) {
    std::puts(cell_text(result->value("count", Json(0))).c_str());
  } else {
    print_json(*result, session.format);
  }
  return EXIT_OK;
}

int cmd_stats(Session& session) { return call_and_print(session, "server.stats", Json()); }

int cmd_ping(Session& session) { return call_and_print(session, "server.ping", Json()); }

}  // namespace vesk::cli
