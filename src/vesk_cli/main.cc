// vesk: the command-line client of vesk_indexer_openrpc.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include <CLI/CLI.hpp>

#include "vesk_cli/commands.h"
#include "vesk_cli/import.h"
#include "vesk_cli/shell.h"
#include "vesk_indexer_openrpc/args.h"

namespace {

using namespace vesk::cli;

constexpr const char* DESCRIPTION =
    "vesk \xE2\x80\x94 command-line client of the Vesk search server (JSON-RPC 2.0 over a Unix socket)";

// Appended to the footers of search and count, so both helps explain the short query form.
constexpr const char* QUERY_HELP = R"(
QUERY is a JSON query definition ({"type":"term",...}) or a short form:
  rust programming   words: a "match" on --field (default: the schema's first text field)
  title:Rust         a field's value: "match" on text fields (case does not matter),
                     a typed "term" on other fields (year:1986, done:true, id:A-1)
  "a phrase"         a "phrase" (quote it for the shell: '"a phrase"'; field:"a phrase" too)
  prog*              a "prefix" (lower-cased on text fields)
  rust~1  rust~2     a "fuzzy" at edit distance 1 or 2
Several pieces combine as a "boolean" with one "should" clause each.
--explain-query prints the JSON definition and searches nothing.
)";

// Joins with single spaces: the words rust and title:go give "rust title:go"; no words give "".
std::string joined(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) {
    if (!text.empty()) text += ' ';
    text += word;
  }
  return text;
}

// The socket of the systemd user unit, relative to $XDG_RUNTIME_DIR.
constexpr const char* UNIT_SOCKET_NAME = "vesk/vesk_indexer_openrpc.sock";

// Each subcommand's callback only stores its work in `action`; after parsing, the socket path and
// output format are settled on `session`, and only then does `action` run, so every command sees
// the final settings. Returns the process exit status.
int run(int argc, char** argv) {
  CLI::App app(DESCRIPTION, "vesk");
  app.set_version_flag("-V,--version", "vesk " VESK_VERSION);
  // Exactly one top-level subcommand is accepted, so the shared variables below such as `name` and
  // `file` are filled by one subcommand only.
  app.require_subcommand(1);
  // Lets global options such as --socket and --json also appear after the subcommand name.
  app.fallthrough();
  app.footer("Exit status: 0 a result, 1 an error answer from the server, 2 a usage error, 3 the server "
             "cannot be reached.\nExample: vesk search demo 'rust~1 title:search'");

  Session session;
  const char* socket_env = std::getenv("VESK_SOCKET");
  // Precedence: --socket, then a non-empty $VESK_SOCKET, then the built-in default; an empty
  // variable counts as unset.
  std::string socket = socket_env != nullptr && *socket_env != '\0' ? socket_env : vesk::DEFAULT_SOCKET;
  bool json = false;
  bool table = false;
  app.add_option("-s,--socket", socket,
                 "Unix socket of the server ($VESK_SOCKET; without either, the default path, "
                 "else the systemd unit's $XDG_RUNTIME_DIR/vesk/vesk_indexer_openrpc.sock)")
      ->type_name("PATH")
      ->default_str(vesk::DEFAULT_SOCKET);
  auto* json_flag = app.add_flag("--json", json, "JSON output (one value per line), also when on a terminal");
  // Giving both --json and --table is rejected as a parse error.
  app.add_flag("--table", table, "Table output, also when not on a terminal")->excludes(json_flag);

  // Its lambdas capture locals of run by reference; they stay alive because action is called
  // before run returns.
  std::function<int()> action;

  std::string method;
  std::string params;
  auto* call = app.add_subcommand("call", "Call any method and print its raw result as JSON");
  call->add_option("METHOD", method, "Method name, such as server.stats")->required();
  call->add_option("PARAMS", params, "Parameters: a JSON object or array");
  call->footer("Example: vesk call db.select '{\"name\":\"demo\"}'");
  // The outer callback fires when `call` is parsed; the inner lambda reads method and params only
  // when invoked after parsing.
  call->callback([&] { action = [&] { return cmd_call(session, method, params); }; });

  std::string name;
  std::string file;
  auto* db = app.add_subcommand("db", "Databases: list, create, delete, info");
  // `vesk db` alone is a usage error; list, create, delete or info must follow.
  db->require_subcommand(1);
  db->fallthrough();
  auto* db_list = db->add_subcommand("list", "List the databases with their documents and sizes");
  db_list->footer("Example: vesk db list --json");
  db_list->callback([&] { action = [&] { return cmd_db_list(session); }; });
  auto* db_create = db->add_subcommand("create", "Create a database from a schema file");
  db_create->add_option("NAME", name, "Database name")->required();
  db_create->add_option("--schema", file, "JSON schema file ({\"fields\":[...]}, - for stdin)")->required();
  db_create->footer(
      "Example: echo '{\"fields\":[{\"name\":\"title\",\"type\":\"text\"}]}' | vesk db create books --schema -");
  db_create->callback([&] { action = [&] { return cmd_db_create(session, name, file); }; });
  auto* db_delete = db->add_subcommand("delete", "Delete a database and its files");
  db_delete->add_option("NAME", name, "Database name")->required();
  db_delete->footer("Example: vesk db delete books");
  db_delete->callback([&] { action = [&] { return cmd_db_delete(session, name); }; });
  auto* db_info = db->add_subcommand("info", "Documents, segments and size of a database");
  db_info->add_option("NAME", name, "Database name")->required();
  db_info->footer("Example: vesk db info demo");
  db_info->callback([&] { action = [&] { return cmd_db_info(session, name); }; });

  auto* schema = app.add_subcommand("schema", "Print the fields of a database");
  schema->add_option("NAME", name, "Database name")->required();
  schema->footer("Example: vesk schema demo");
  schema->callback([&] { action = [&] { return cmd_schema(session, name); }; });

  auto* add = app.add_subcommand("add", "Add documents (one JSON object, an array or JSON Lines); no commit");
  add->add_option("NAME", name, "Database name")->required();
  add->add_option("FILE", file, "Input file, - for stdin")->required();
  add->footer("Example: echo '{\"title\":\"Dune\"}' | vesk add books - && vesk commit books");
  add->callback([&] { action = [&] { return cmd_add(session, name, file); }; });

  auto* commit = app.add_subcommand("commit", "Commit the added documents and reload, so searches see them");
  commit->add_option("NAME", name, "Database name")->required();
  commit->footer("Example: vesk commit books");
  commit->callback([&] { action = [&] { return cmd_commit(session, name); }; });

  SearchOptions search_options;
  std::vector<std::string> query_words;
  // Both search and count take NAME, a QUERY of one or more words and --field; only the ranked
  // search gets --limit and --offset.
  auto add_query_options = [&](CLI::App* sub, bool ranked) {
    sub->add_option("NAME", name, "Database name")->required();
    sub->add_option("QUERY", query_words, "Query: JSON or the short form below (several words are joined)")
        ->required();
    sub->add_option("-f,--field", search_options.field, "Field for plain words (default: first text field)");
    if (ranked) {
      sub->add_option("-n,--limit", search_options.limit, "Number of hits")->capture_default_str();
      sub->add_option("--offset", search_options.offset, "Hits to skip")->capture_default_str();
    }
    sub->add_flag("--explain-query", search_options.explain, "Print the JSON query definition; do not search");
  };
  auto* search = app.add_subcommand("search", "Ranked search: the best hits with their stored fields");
  add_query_options(search, true);
  search->footer(std::string(QUERY_HELP) + "Example: vesk search demo 'title:rust \"search engine\" prog*' --limit 5");
  search->callback([&] {
    action = [&] {
      // Joined when the action runs, after parsing has collected every word.
      search_options.query = joined(query_words);
      return cmd_search(session, name, search_options);
    };
  });
  auto* count = app.add_subcommand("count", "Count the matching documents");
  add_query_options(count, false);
  count->footer(std::string(QUERY_HELP) + "Example: vesk count demo 'rust~1'");
  count->callback([&] {
    action = [&] {
      search_options.query = joined(query_words);
      return cmd_count(session, name, search_options);
    };
  });

  auto* stats = app.add_subcommand("stats", "Server statistics: databases, documents, uptime");
  stats->footer("Example: vesk stats --json");
  stats->callback([&] { action = [&] { return cmd_stats(session); }; });
  auto* ping = app.add_subcommand("ping", "Check that the server answers; print its version");
  ping->footer("Example: vesk ping");
  ping->callback([&] { action = [&] { return cmd_ping(session); }; });

  ImportOptions import_options;
  // run_import reads these options; --batch is checked to lie in 1..1000000, and progress is set
  // from the terminal check below rather than by a flag.
  auto* import = app.add_subcommand(
      "import",
      "Bulk import of JSON Lines or a JSON array (.gz and .zst are decompressed) into an existing database");
  import->add_option("NAME", import_options.database, "Database name (it must exist)")->required();
  import->add_option("FILE", import_options.path, "Input file, - for stdin")->required();
  import->add_option("--batch", import_options.batch, "Documents per doc.add_batch request")
      ->capture_default_str()
      ->check(CLI::Range(std::size_t{1}, std::size_t{1000000}));
  import->add_option("--commit-every", import_options.commit_every,
                     "Commit after every N documents (0: one commit at the end)")
      ->capture_default_str();
  import->add_flag("--skip-bad", import_options.skip_bad,
                   "Report and skip bad lines instead of stopping at the first one");
  import->footer(
      "Each line must be a JSON object whose members are fields of the schema. At the first bad line the\n"
      "import stops and names the line; the documents added since the last commit are then discarded\n"
      "(db.close), so nothing after the failure is committed. The summary goes to stderr, with a progress\n"
      "line when stderr is a terminal.\n"
      "Example: vesk import books books.jsonl.zst --batch 2000 --skip-bad");
  import->callback([&] {
    action = [&] {
      // run_import works on session.connection directly, so the connection is opened first and a
      // failure returns its status before any input is read.
      if (int status = connect_session(session); status != EXIT_OK) return status;
      // The live progress line appears only when stderr is a terminal; redirected stderr gets only
      // the summary.
      import_options.progress = ::isatty(STDERR_FILENO);
      return run_import(*session.connection, import_options);
    };
  });

  auto* shell = app.add_subcommand("shell", "Interactive session on one connection (use NAME, then commands)");
  shell->footer("Example: vesk shell, then: use demo / search rust / count title:search / quit");
  shell->callback([&] { action = [&] { return run_shell(session); }; });

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // app.exit prints the help, version or parse error; help and version give 0, mapped to
    // EXIT_OK, and any other parse error gives EXIT_USAGE.
    return app.exit(e) == 0 ? EXIT_OK : EXIT_USAGE;
  }

  // A leading ~ is expanded with $HOME; a failure is a usage error before any connection is tried.
  auto expanded = vesk::expand_tilde(socket, std::getenv("HOME"));
  if (!expanded) return usage_error("--socket: " + expanded.error());
  session.socket_path = std::move(expanded).value();
  // The systemd user unit puts the socket under the runtime directory; a
  // client given no socket looks there when the default path has none.
  if (socket == vesk::DEFAULT_SOCKET && ::access(session.socket_path.c_str(), F_OK) != 0) {
    // Reached only when the socket string equals the built-in default and nothing exists there; an
    // unset or empty $XDG_RUNTIME_DIR, or no socket under it, keeps the default path.
    const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
    if (runtime_dir != nullptr && *runtime_dir != '\0') {
      std::string unit_socket = std::string(runtime_dir) + "/" + UNIT_SOCKET_NAME;
      if (::access(unit_socket.c_str(), F_OK) == 0) session.socket_path = std::move(unit_socket);
    }
  }
  // --json wins, then --table; otherwise a terminal on stdout gives a table and anything else JSON
  // lines.
  session.format = json ? OutputFormat::Json : table ? OutputFormat::Table : detect_output_format();
  // An empty action means no subcommand callback stored one, treated as a usage error.
  return action ? action() : EXIT_USAGE;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    // Exceptions that escape run are reported on stderr with status 1.
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Error: %s\n", e.what());
    return 1;
  }
}
