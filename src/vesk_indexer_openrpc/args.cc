/*
 * Parses the command line with CLI11 into Args, or into an ExitWith status once help, version or
 * an error message has been printed. --dir and --socket start from their defaults and pass through
 * a transform that expands a leading "~/". The hidden --max-line-bytes option is range-checked so
 * it can only lower the limit. expand_tilde, the function behind the transform, takes HOME as a
 * parameter so tests can supply any value.
 */
#include "vesk_indexer_openrpc/args.h"

#include <cstdlib>
#include <iostream>

#include <CLI/CLI.hpp>

#include "morvane/common/utf8.h"

namespace vesk {
namespace {

constexpr const char* DESCRIPTION =
    "Vesk Indexer OpenRPC backend \xE2\x80\x94 JSON-RPC 2.0 server over Unix socket";
constexpr const char* VERSION_TEXT = "vesk_indexer_openrpc 0.1.3";
constexpr int USAGE_ERROR_STATUS = 2;

// Runs tilde expansion as a CLI11 transform, so explicit values and the
// defaults (forced through it) follow one path.
CLI::Validator tilde_transform() {
  // CLI11 treats a non-empty returned string as a failed validation and turns it into a parse
  // error. On success the value is rewritten in place.
  return CLI::Validator(
      [](std::string& value) -> std::string {
        auto expanded = expand_tilde(value, std::getenv("HOME"));
        if (!expanded) return expanded.error();
        value = std::move(expanded).value();
        return {};
      },
      "", "tilde expansion");
}

}  // namespace

morvane::Result<std::string, std::string> expand_tilde(std::string_view value, const char* home) {
  if (!morvane::is_valid_utf8(value)) return morvane::Err(std::string("invalid UTF-8 was detected"));
  // The size check makes substr(0, 2) meaningful, so "~" alone and "~user/x" stay as given.
  if (value.size() > 1 && value.substr(0, 2) == "~/") {
    if (home == nullptr || !morvane::is_valid_utf8(home)) {
      return morvane::Err(std::string("HOME environment variable not set"));
    }
    // substr(1) keeps the slash, so "~/data" with HOME "/home/u/" becomes "/home/u//data".
    return std::string(home) + std::string(value.substr(1));
  }
  return std::string(value);
}

std::variant<Args, ExitWith> parse_args(int argc, const char* const* argv) {
  CLI::App app(DESCRIPTION, "vesk_indexer_openrpc");
  app.set_version_flag("-V,--version", VERSION_TEXT);
  app.get_formatter()->column_width(30);

  Args args;
  // force_callback runs the transform even when the option is absent, so the default
  // "~/vesk/var/index" is expanded just like a given value.
  app.add_option("-d,--dir", args.dir, "Base directory for all indexes")
      ->type_name("DIR")
      ->default_str(DEFAULT_DIR)
      ->force_callback()
      ->transform(tilde_transform());
  app.add_option("-s,--socket", args.socket, "Unix socket path for JSON-RPC interface")
      ->type_name("SOCKET")
      ->default_str(DEFAULT_SOCKET)
      ->force_callback()
      ->transform(tilde_transform());
  // The empty group keeps this test hook out of the help text.
  app.add_option("--max-line-bytes", args.max_line_bytes, "Longest request line in bytes")
      ->type_name("BYTES")
      ->check(CLI::Range(std::size_t{1}, DEFAULT_MAX_LINE_BYTES))
      ->group("");

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return ExitWith{app.exit(e)};
  } catch (const CLI::CallForVersion& e) {
    return ExitWith{app.exit(e)};
  } catch (const CLI::ParseError& e) {
    std::cerr << "error: " << e.what() << "\n\n"
              << "Usage: vesk_indexer_openrpc [OPTIONS]\n\n"
              << "For more information, try '--help'.\n";
    return ExitWith{USAGE_ERROR_STATUS};
  }
  return args;
}

}  // namespace vesk
