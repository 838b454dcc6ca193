/*
 * Checks directive parsing and level selection: longest prefix wins, later directives win ties,
 * prefixes stop at "::" boundaries, and bare targets enable trace.
 */
#include "morvane/common/log.h"

#include <gtest/gtest.h>

namespace morvane::log {
namespace {

TEST(LogFilterTest, MostSpecificTargetWins) {
  std::vector<std::string> rejected;
  auto directives = parse_directives("warn, morvane::indexer=debug,morvane::indexer::merger=off,bogus=loud,", &rejected);
  // This is appended after "warn", so it wins the tie between the two empty targets, and unmatched
  // targets get info.
  directives.push_back({"", spdlog::level::info});  // the server's default on top

  struct Row {
    const char* target;
    spdlog::level::level_enum expected;
  };
  const Row rows[] = {
      {"vesk_indexer_openrpc", spdlog::level::info},
      {"morvane::indexer", spdlog::level::debug},
      {"morvane::indexer::index_writer", spdlog::level::debug},
      {"morvane::indexer::merger", spdlog::level::off},
      // A prefix must end at a path boundary.
      {"morvane::indexers", spdlog::level::info},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.target);
    EXPECT_EQ(level_for(directives, row.target), row.expected);
  }
  ASSERT_EQ(rejected.size(), 1u);
  EXPECT_EQ(rejected[0], "bogus=loud");
}

TEST(LogFilterTest, BareTargetEnablesEverything) {
  auto directives = parse_directives("morvane::store", nullptr);
  EXPECT_EQ(level_for(directives, "morvane::store::store_reader"), spdlog::level::trace);
  // No directive matches, so level_for returns off.
  EXPECT_EQ(level_for(directives, "morvane::postings"), spdlog::level::off);
}

}  // namespace
}  // namespace morvane::log
