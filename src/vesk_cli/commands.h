// The client's commands, shared by the one-shot command line and the shell.
// Each returns the process exit status: 0 a result, 1 an error answer from
// the server (code and message on stderr), 2 a usage error, 3 the server
// cannot be reached (or the connection broke).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vesk_cli/output.h"
#include "vesk_cli/query_short_form.h"
#include "vesk_cli/rpc_connection.h"

namespace vesk::cli {

inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_ERROR_RESPONSE = 1;
inline constexpr int EXIT_USAGE = 2;
inline constexpr int EXIT_UNREACHABLE = 3;

// One connection and what is known about it. Owned by the main thread.
struct Session {
  std::string socket_path;
  OutputFormat format = OutputFormat::Json;
  std::optional<RpcConnection> connection;
  std::string selected;  // the database selected on the connection, if any
  std::string schema_of;  // the database `schema` describes
  std::vector<SchemaField> schema;
};

struct SearchOptions {
  std::string query;
  std::string field;  // empty: the schema's default search field
  uint64_t limit = 10;
  uint64_t offset = 0;
  bool explain = false;  // print the JSON definition instead of searching
};

int connect_session(Session& session);
int usage_error(const std::string& message);

// Selects `name` on the session's connection and says so (unless quiet).
int cmd_use(Session& session, const std::string& name, bool quiet = false);
int cmd_call(Session& session, const std::string& method, const std::string& params_text);
int cmd_db_list(Session& session);
int cmd_db_create(Session& session, const std::string& name, const std::string& schema_file);
int cmd_db_delete(Session& session, const std::string& name);
int cmd_db_info(Session& session, const std::string& name);
int cmd_schema(Session& session, const std::string& name);
int cmd_add(Session& session, const std::string& name, const std::string& file);
int cmd_commit(Session& session, const std::string& name);
int cmd_search(Session& session, const std::string& name, const SearchOptions& options);
int cmd_count(Session& session, const std::string& name, const SearchOptions& options);
int cmd_stats(Session& session);
int cmd_ping(Session& session);

}  // namespace vesk::cli
