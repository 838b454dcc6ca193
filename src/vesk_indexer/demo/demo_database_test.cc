/*
 * Tests ensure_demo_database in a temporary directory. One manager creates and fills the index. A
 * second manager on the same directory must find it and add nothing. A plain directory already
 * using the name must block creation and stay untouched.
 */
#include "vesk_indexer/demo/demo_database.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "morvane/collector/count.h"
#include "morvane/collector/search.h"
#include "morvane/directory/test_util.h"
#include "vesk_indexer/query/query_definition.h"

namespace vesk {
namespace {

using morvane::testing::TempDir;

// Runs one query through the same decode and convert path that client queries take, and returns
// the hit count.
size_t count(IndexManager& manager, const nlohmann::json& query_json) {
  auto handle = manager.open(DEMO_DATABASE_NAME);
  EXPECT_TRUE(handle) << handle.error().to_string();
  auto definition = decode_query_definition(query_json);
  EXPECT_TRUE(definition) << definition.error();
  auto query = to_morvane_query(*definition, (*handle)->schema());
  EXPECT_TRUE(query) << query.error().to_string();
  auto n = (*handle)->searcher().search(**query, morvane::collector::Count());
  EXPECT_TRUE(n) << n.error().to_string();
  return *n;
}

TEST(DemoDatabaseTest, CreatedOnceAndSearchable) {
  TempDir base;
  {
    IndexManager manager(base.path());
    ensure_demo_database(manager);
    EXPECT_TRUE(manager.is_open(DEMO_DATABASE_NAME));
    EXPECT_EQ(count(manager, {{"type", "all"}}), 5u);
    // Only the body of sample 2 contains "phrases", so the match finds one document.
    EXPECT_EQ(count(manager, {{"type", "match"}, {"field", "body"}, {"value", "phrases"}}), 1u);
    EXPECT_EQ(count(manager, {{"type", "term"}, {"field", "id"}, {"value", "3"}}), 1u);
    // Closes everything before a second manager reuses the same directory.
    manager.close_all();
  }
  // A second start finds it and adds nothing.
  IndexManager manager(base.path());
  ensure_demo_database(manager);
  EXPECT_EQ(count(manager, {{"type", "all"}}), 5u);
}

TEST(DemoDatabaseTest, ADirectoryInTheWayIsLeftAlone) {
  TempDir base;
  const std::filesystem::path in_the_way = base.path() / DEMO_DATABASE_NAME;
  // An empty directory at the index's path makes create fail. The test checks that the index is
  // not open and that nothing was written into the directory.
  std::filesystem::create_directory(in_the_way);
  IndexManager manager(base.path());
  ensure_demo_database(manager);  // logs a warning, never fails
  EXPECT_FALSE(manager.is_open(DEMO_DATABASE_NAME));
  EXPECT_TRUE(std::filesystem::is_empty(in_the_way));
}

}  // namespace
}  // namespace vesk
