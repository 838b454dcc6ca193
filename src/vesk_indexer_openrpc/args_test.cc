#include "vesk_indexer_openrpc/args.h"

#include <gtest/gtest.h>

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
  EXPECT_EQ(expand_tilde("~/x", nullptr).error(), "HOME environment variable not set");
}

}  // namespace
}  // namespace vesk
