/*
 * Table tests for expand_tilde cover which values expand and when HOME is needed. Table tests for
 * parse_args cover the bounds of the hidden --max-line-bytes option.
 */
#include "vesk_indexer_openrpc/args.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

namespace vesk {
namespace {

TEST(ExpandTildeTest, ExpandsOnlyTheHomePrefix) {
  struct Row {
    const char* value;
    const char* home;
    const char* expected;  // nullptr: an error is expected
  };
  const Row rows[] = {
      {"~/data", "/home/u", "/home/u/data"},
      {"~/", "/home/u", "/home/u/"},
      {"~/data", "/home/u/", "/home/u//data"},  // no separator added or removed
      {"~", "/home/u", "~"},
      {"~u/data", "/home/u", "~u/data"},
      {"/abs/~/x", "/home/u", "/abs/~/x"},
      {"rel", nullptr, "rel"},
      {"~/data", nullptr, nullptr},
      {"~/data", "/home/\xFF", nullptr},
      {"bad\xFF", "/home/u", nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value);
    auto r = expand_tilde(row.value, row.home);
    if (row.expected == nullptr) {
      EXPECT_FALSE(r);
    } else {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(*r, row.expected);
    }
  }
  // The unset-HOME case has its own fixed error text.
  EXPECT_EQ(expand_tilde("~/x", nullptr).error(), "HOME environment variable not set");
}

TEST(ParseArgsTest, MaxLineBytesDefaultsTo256MiBAndOnlyLowers) {
  struct Row {
    const char* name;
    std::vector<const char*> extra;
    std::size_t expected;  // 0: the command line is rejected with status 2
  };
  const Row rows[] = {
      {"absent", {}, 268435456},
      {"lowered", {"--max-line-bytes", "4096"}, 4096},
      {"smallest", {"--max-line-bytes", "1"}, 1},
      {"the default itself", {"--max-line-bytes", "268435456"}, 268435456},
      {"zero", {"--max-line-bytes", "0"}, 0},
      {"above the default", {"--max-line-bytes", "268435457"}, 0},
      {"not a number", {"--max-line-bytes", "big"}, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The absolute --dir and --socket values need no HOME, so the result does not depend on the
    // environment, and dir must come back unchanged.
    std::vector<const char*> argv = {"vesk_indexer_openrpc", "--dir", "/d", "--socket", "/s"};
    argv.insert(argv.end(), row.extra.begin(), row.extra.end());
    auto parsed = parse_args(static_cast<int>(argv.size()), argv.data());
    // 0 can serve as the rejection marker because no accepted row expects a limit of 0.
    if (row.expected == 0) {
      ASSERT_TRUE(std::holds_alternative<ExitWith>(parsed));
      EXPECT_EQ(std::get<ExitWith>(parsed).status, 2);
    } else {
      ASSERT_TRUE(std::holds_alternative<Args>(parsed));
      EXPECT_EQ(std::get<Args>(parsed).max_line_bytes, row.expected);
      EXPECT_EQ(std::get<Args>(parsed).dir, "/d");
    }
  }
}

}  // namespace
}  // namespace vesk
