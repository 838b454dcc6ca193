/*
 * Runs the interactive command shell. run_shell connects the session, then reads lines through
 * editline when standard input is a terminal (with history in the home directory), or plain lines
 * otherwise, and hands each line to Shell::execute. execute splits the line into words and
 * dispatches to the cmd_ functions on the shared Session. It keeps the database chosen with `use`
 * in database_, which shapes the prompt and is the default NAME. After each command, the
 * connection's selection is set back to database_ when they differ.
 */
#include "vesk_cli/shell.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <unistd.h>
#include <vector>

#include <editline/readline.h>
#include <fmt/format.h>

namespace vesk::cli {

namespace {

constexpr const char* SHELL_HELP = R"(Commands (NAME defaults to the database chosen with `use`):
  use NAME                      select a database for the commands below
  db list | db create NAME SCHEMA-FILE | db delete NAME | db info [NAME]
  schema [NAME]                 the fields of a database
  add [NAME] FILE               add the documents of a JSON file
  commit [NAME]                 commit and reload
  search [--limit N] [--offset N] [--field F] QUERY...
  count [--field F] QUERY...    QUERY in JSON or short form (see vesk search --help)
  explain QUERY...              the JSON definition of a short-form query
  stats | ping
  call METHOD [PARAMS-JSON]     any method
  help | quit
)";

// Splits only at spaces and tabs, with no quoting; runs of them produce no empty words.
std::vector<std::string> split_words(const std::string& line) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i == line.size()) break;
    const std::size_t end = line.find_first_of(" \t", i);
    words.push_back(line.substr(i, end == std::string::npos ? std::string::npos : end - i));
    i = end == std::string::npos ? line.size() : end;
  }
  return words;
}

// The text of `line` after its first `count` words, kept as typed.
std::string rest_after(const std::string& line, std::size_t count) {
  // Keeps quotes and inner spacing for queries and call params. rest_after("search --limit 5 \"a
  // b\"", 3) gives "\"a  b\"". With fewer than `count` words the result is empty.
  std::size_t i = 0;
  for (std::size_t w = 0; w < count; ++w) {
    i = line.find_first_not_of(" \t", i);
    if (i == std::string::npos) return "";
    i = line.find_first_of(" \t", i);
    if (i == std::string::npos) return "";
  }
  const std::size_t start = line.find_first_not_of(" \t", i);
  return start == std::string::npos ? "" : line.substr(start);
}

class Shell {
 public:
  explicit Shell(Session& session) : session_(session) {}

  void execute(const std::string& line);
  bool done() const { return done_; }
  std::string prompt() const { return database_.empty() ? "vesk> " : fmt::format("vesk:{}> ", database_); }

 private:
  // The database a command names: its argument, else the one in use.
  bool database_arg(const std::vector<std::string>& words, std::size_t index, std::string& name) {
    // An index past the end falls back to the database in use; execute passes 99 to force that
    // fallback.
    name = index < words.size() ? words[index] : database_;
    if (name.empty()) {
      std::fprintf(stderr, "Error: no database: give NAME or `use NAME` first\n");
      return false;
    }
    return true;
  }
  void search(const std::string& line, const std::vector<std::string>& words, bool count, bool explain);

  Session& session_;
  std::string database_;
  bool done_ = false;
};

// Flags are taken in pairs while a word starting with "--" has a word after it; the rest of the
// line, as typed, is the query. In "search --limit" the lone "--limit" becomes the query. explain
// runs through cmd_search with options.explain set.
void Shell::search(const std::string& line, const std::vector<std::string>& words, bool count, bool explain) {
  if (database_.empty()) {
    std::fprintf(stderr, "Error: no database: `use NAME` first\n");
    return;
  }
  SearchOptions options;
  options.explain = explain;
  std::size_t used = 1;
  // rfind with position 0 tests only whether the word starts with "--".
  while (used + 1 < words.size() && words[used].rfind("--", 0) == 0) {
    const std::string& flag = words[used];
    const std::string& value = words[used + 1];
    char* end = nullptr;
    if (flag == "--field") {
      options.field = value;
    } else if (flag == "--limit" || flag == "--offset") {
      const unsigned long long n = std::strtoull(value.c_str(), &end, 10);
      // The end check refuses text after the digits, such as "5x"; an empty value is refused
      // separately.
      if (value.empty() || *end != '\0') {
        std::fprintf(stderr, "Error: %s needs a number\n", flag.c_str());
        return;
      }
      (flag == "--limit" ? options.limit : options.offset) = n;
    } else {
      std::fprintf(stderr, "Error: unknown option %s\n", flag.c_str());
      return;
    }
    used += 2;
  }
  options.query = rest_after(line, used);
  if (count) {
    cmd_count(session_, database_, options);
  } else {
    cmd_search(session_, database_, options);
  }
}

void Shell::execute(const std::string& line) {
  const std::vector<std::string> words = split_words(line);
  if (words.empty()) return;
  const std::string& command = words[0];
  std::string name;
  if (command == "quit" || command == "exit") {
    done_ = true;
  } else if (command == "help") {
    std::fputs(SHELL_HELP, stdout);
  } else if (command == "use" && words.size() == 2) {
    // database_ changes only when cmd_use succeeds, so a failed use keeps the previous database
    // and prompt.
    if (cmd_use(session_, words[1]) == EXIT_OK) database_ = words[1];
  } else if (command == "db" && words.size() >= 2) {
    const std::string& sub = words[1];
    if (sub == "list") {
      cmd_db_list(session_);
    } else if (sub == "create" && words.size() == 4) {
      cmd_db_create(session_, words[2], words[3]);
    } else if (sub == "delete" && words.size() == 3) {
      // Deleting the database in use clears it, so the prompt and later defaults no longer name a
      // database that is gone.
      if (cmd_db_delete(session_, words[2]) == EXIT_OK && database_ == words[2]) database_.clear();
    } else if (sub == "info" && database_arg(words, 2, name)) {
      cmd_db_info(session_, name);
    } else if (sub != "info") {
      std::fprintf(stderr, "Error: usage: db list | db create NAME SCHEMA-FILE | db delete NAME | db info [NAME]\n");
    }
  } else if (command == "schema") {
    if (database_arg(words, 1, name)) cmd_schema(session_, name);
  } else if (command == "add" && (words.size() == 2 || words.size() == 3)) {
    if (words.size() == 3) {
      cmd_add(session_, words[1], words[2]);
    } else if (database_arg(words, 99, name)) {
      cmd_add(session_, name, words[1]);
    }
  } else if (command == "commit") {
    if (database_arg(words, 1, name)) cmd_commit(session_, name);
  } else if (command == "search" || command == "count" || command == "explain") {
    search(line, words, command == "count", command == "explain");
  } else if (command == "stats") {
    cmd_stats(session_);
  } else if (command == "ping") {
    cmd_ping(session_);
  } else if (command == "call" && words.size() >= 2) {
    cmd_call(session_, words[1], rest_after(line, 2));
  } else {
    std::fprintf(stderr, "Error: unknown command or wrong arguments: %s (try help)\n", line.c_str());
  }
  // The connection's selection may have moved; a named command selects anew.
  if (!database_.empty() && session_.connection && session_.selected != database_) {
    cmd_use(session_, database_, /*quiet=*/true);
  }
  // Flushes so the command's output appears before the next prompt, even when standard output is
  // not a terminal.
  std::fflush(stdout);
}

}  // namespace

int run_shell(Session& session) {
  if (int status = connect_session(session); status != EXIT_OK) return status;
  Shell shell(session);
  const bool interactive = ::isatty(STDIN_FILENO);
  std::string history_file;
  // History is read and written only in interactive use and only when HOME is set.
  if (const char* home = std::getenv("HOME"); home != nullptr && interactive) {
    history_file = std::string(home) + "/.vesk_history";
    read_history(history_file.c_str());
  }
  if (interactive) std::printf("Connected to %s. Type help for the commands.\n", session.socket_path.c_str());
  while (!shell.done()) {
    std::string line;
    if (interactive) {
      char* raw = readline(shell.prompt().c_str());
      // readline returns null at end of input, for example Ctrl-D, which ends the shell like quit.
      if (raw == nullptr) break;
      line = raw;
      // readline's line is allocated with malloc, so it is freed with std::free once copied.
      std::free(raw);
      // Blank lines are kept out of history.
      if (line.find_first_not_of(" \t") != std::string::npos) add_history(line.c_str());
    } else if (!std::getline(std::cin, line)) {
      break;
    }
    shell.execute(line);
  }
  if (!history_file.empty()) write_history(history_file.c_str());
  // Once connected, the shell returns EXIT_OK whatever the individual commands returned.
  return EXIT_OK;
}

}  // namespace vesk::cli
