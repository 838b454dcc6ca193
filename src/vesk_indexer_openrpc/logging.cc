/*
 * Reads NO_COLOR and the filter variable from the environment, parses the filter into directives,
 * warns on stderr about each rejected entry, appends a catch-all info directive and installs the
 * logger.
 */
#include "vesk_indexer_openrpc/logging.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "morvane/common/log.h"

namespace vesk {

void install_logging() {
  const char* no_color = std::getenv("NO_COLOR");
  bool color = no_color == nullptr || no_color[0] == '\0';

  const char* spec = std::getenv(LOG_FILTER_ENV);
  std::vector<std::string> rejected;
  // An unset variable parses as an empty spec; entries that fail to parse land in `rejected`
  // instead of aborting start-up.
  auto directives = morvane::log::parse_directives(spec == nullptr ? "" : spec, &rejected);
  for (const std::string& item : rejected) {
    std::fprintf(stderr, "warning: ignoring invalid %s directive '%s'\n", LOG_FILTER_ENV, item.c_str());
  }
  directives.push_back({"", spdlog::level::info});
  morvane::log::install(color, std::move(directives));
}

}  // namespace vesk
