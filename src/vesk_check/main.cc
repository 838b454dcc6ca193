// vesk-check: checks an index directory offline and prints every problem
// found. Exit status 0 when the index is clean, 1 when problems were found,
// 2 for a usage error.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>

#include "vesk_check/index_check.h"

namespace {

constexpr const char* DESCRIPTION =
    "Checks a Vesk index directory without changing it: footers and checksums of every segment\n"
    "file, term dictionaries, postings, positions, field norms, the document store, fast fields\n"
    "and delete bit sets. Prints one line per problem and a summary; exit status 0 when the\n"
    "index is clean, 1 when problems were found, 2 for a usage error.";

}  // namespace

int main(int argc, char** argv) {
  CLI::App app(DESCRIPTION, "vesk-check");
  app.set_version_flag("-V,--version", "vesk-check " VESK_VERSION);
  std::string index_dir;
  bool json = false;
  // Stays 0 unless --threads is given, and goes unchanged into CheckOptions.
  size_t threads = 0;
  app.add_option("INDEX_DIR", index_dir, "The index directory (the one holding meta.json)")
      ->required()
      ->check(CLI::ExistingDirectory);
  app.add_flag("--json", json, "Print the report as one JSON object");
  app.add_option("--threads", threads, "Segments checked at the same time (0: one per processor)");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // app.exit prints the help, version or error text and returns its code. Help and version
    // return 0. Every other parse failure becomes 2, keeping 1 for an index with problems.
    const int code = app.exit(e);
    return code == 0 ? 0 : 2;
  }

  const vesk_check::CheckReport report =
      vesk_check::check_index(index_dir, vesk_check::CheckOptions{threads});
  const std::string text = json ? vesk_check::format_json(report) : vesk_check::format_text(report);
  std::fwrite(text.data(), 1, text.size(), stdout);
  // The exit status depends only on whether any problem was found, not on the output format.
  return report.clean() ? 0 : 1;
}
