// Kill points: the "name:N" variable, the pass that stops, and the stop
// itself (exit status and line), in a child process.
#include "morvane/common/kill_point.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace morvane {
namespace {

// "too long" has 19 digits and is refused by the length limit; "large pass" has 12 and parses.
TEST(KillPointTest, ParsesNameAndPass) {
  struct Row {
    std::string name;
    std::string text;
    std::optional<std::string> point;
    uint64_t pass;
  };
  const std::vector<Row> rows = {
      {"plain", "after_rename:3", "after_rename", 3},
      {"first pass", "inside_gc:1", "inside_gc", 1},
      {"colon in the name", "a:b:12", "a:b", 12},
      {"large pass", "p:123456789012", "p", 123456789012},
      {"pass zero", "p:0", std::nullopt, 0},
      {"no pass", "after_rename", std::nullopt, 0},
      {"empty pass", "after_rename:", std::nullopt, 0},
      {"empty name", ":2", std::nullopt, 0},
      {"sign", "p:-1", std::nullopt, 0},
      {"trailing text", "p:2x", std::nullopt, 0},
      {"too long", "p:1234567890123456789", std::nullopt, 0},
      {"empty", "", std::nullopt, 0},
  };
  // A difference in presence stops the row before the fields are compared.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::optional<KillPointSpec> spec = parse_kill_point_spec(row.text);
    ASSERT_EQ(spec.has_value(), row.point.has_value());
    if (spec) {
      EXPECT_EQ(spec->name, *row.point);
      EXPECT_EQ(spec->pass, row.pass);
    }
  }
}

// Each row uses a fresh counter. In "third pass" only the passes named "a" count, at positions 0,
// 2, 4 and 5, so only position 4 fires; "ab" does not match "a".
TEST(KillPointTest, FiresOnExactlyTheArmedPassOfTheArmedPoint) {
  struct Row {
    std::string name;
    std::optional<KillPointSpec> spec;
    std::vector<std::string> passes;
    std::vector<bool> expected;
  };
  const std::vector<Row> rows = {
      {"third pass", KillPointSpec{"a", 3}, {"a", "b", "a", "b", "a", "a"},
       {false, false, false, false, true, false}},
      {"first pass", KillPointSpec{"a", 1}, {"b", "a", "a"}, {false, true, false}},
      {"other points never count", KillPointSpec{"a", 2}, {"b", "b", "ab", "a"},
       {false, false, false, false}},
      {"unarmed", std::nullopt, {"a", "a"}, {false, false}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    KillPointCounter counter(row.spec);
    std::vector<bool> fired;
    // counter.pass is called directly, so a firing pass is recorded instead of ending the process.
    for (const std::string& name : row.passes) fired.push_back(counter.pass(name));
    EXPECT_EQ(fired, row.expected);
  }
}

// EXPECT_EXIT runs the block in a child process and matches its standard error against a regex
// that allows exactly the one line. The pass through KillPointTest::other does not count, and the
// second pass through KillPointTest::point exits with status 86, so std::exit(0) runs only if the
// point never fires.
TEST(KillPointTest, ArmedPassStopsTheProcessWithItsStatusAndLine) {
  // The child arms the process-wide counter from the variable at its first
  // pass; the parent never passes a point.
  EXPECT_EXIT(
      {
        ::setenv(KILL_POINT_ENV, "KillPointTest::point:2", 1);
        detail::pass_kill_point("KillPointTest::other");
        detail::pass_kill_point("KillPointTest::point");
        detail::pass_kill_point("KillPointTest::point");
        std::exit(0);
      },
      testing::ExitedWithCode(KILL_POINT_EXIT_STATUS), "^kill point KillPointTest::point reached\n$");
}

}  // namespace
}  // namespace morvane
