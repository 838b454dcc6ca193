// Process-wide logging: one spdlog logger per target, one shared sink.
//
// A target is the namespace plus file stem of the code that logs
// ("morvane::indexer::index_writer", "vesk_indexer_openrpc"). Lines go to
// standard output as
//   2026-12-15T12:00:00.123456Z  INFO vesk_indexer_openrpc: message
// with the UTC time in microseconds. Levels come from a filter made of
// comma-separated directives: "LEVEL" or "TARGET=LEVEL" (LEVEL one of trace,
// debug, info, warn, error, off); the most specific target prefix wins.
// Thread-safe: loggers may be fetched and used from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <spdlog/logger.h>

namespace morvane::log {

struct Directive {
  std::string target;  // empty: applies to every target
  spdlog::level::level_enum level;
};

// Parses "debug,morvane::indexer=trace". Unknown levels and empty items are
// skipped and reported through `rejected` (for a start-up warning).
std::vector<Directive> parse_directives(std::string_view spec, std::vector<std::string>* rejected);

// The level a target gets under `directives`: the directive with the longest
// target that is the target itself or one of its `::`-separated ancestors.
spdlog::level::level_enum level_for(const std::vector<Directive>& directives,
                                    std::string_view target);

// Replaces the sink and the filter; loggers created earlier are updated.
// `color` adds ANSI colours around the level.
void install(bool color, std::vector<Directive> directives);

// The logger of `target`, created on first use. The reference stays valid
// for the life of the process.
spdlog::logger& get(std::string_view target);

}  // namespace morvane::log
