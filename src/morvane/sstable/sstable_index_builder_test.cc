/*
 * Tests shorten_index_key on hand-picked cases, on random key pairs that must stay between the two
 * keys, and on its precondition. Also checks that the builder shortens only the block recorded
 * last.
 */
#include "morvane/sstable/sstable_index_builder.h"

#include <iostream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "morvane/sstable/sstable_test_util.h"

namespace morvane::sstable {
namespace {

using testing::Key;
using testing::key_of;

TEST(ShortenIndexKeyTest, Examples) {
  struct Row {
    const char* name;
    Key left;
    Key right;
    Key expected;
  };
  // For example, "apple" against "banana" differ at byte 0, so 'p' at byte 1 becomes 'q' and the
  // key is cut to "aq". Likewise, {'a', 0xFE, 0x00} raises 0xFE to 0xFF and drops the 0x00.
  const std::vector<Row> rows = {
      {"first difference at 2, byte 3 raised", key_of("abcxyz"), key_of("abd"), key_of("abcy")},
      {"0xFF bytes are skipped", {'a', 'b', 'c', 0xFF, 0xFF, 'q'}, key_of("abd"),
       {'a', 'b', 'c', 0xFF, 0xFF, 'r'}},
      {"prefix of the next key", key_of("ab"), key_of("abc"), key_of("ab")},
      {"nothing after the first difference", key_of("abc"), key_of("abd"), key_of("abc")},
      {"only 0xFF after the first difference", {'a', 'b', 'c', 0xFF, 0xFF}, key_of("abd"),
       {'a', 'b', 'c', 0xFF, 0xFF}},
      {"difference at 0", key_of("apple"), key_of("banana"), key_of("aq")},
      {"empty left", {}, key_of("a"), {}},
      {"byte 0xFE raised to 0xFF", {'a', 0xFE, 0x00}, {'b'}, {'a', 0xFF}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Key left = row.left;
    shorten_index_key(left, row.right);
    EXPECT_EQ(left, row.expected);
  }
}

TEST(ShortenIndexKeyTest, StaysBetweenTheBlocksOnRandomKeys) {
  // A fixed seed, printed and traced, makes any failing pair reproducible.
  const uint64_t seed = 20240611;
  std::cout << "[   seed   ] " << seed << "\n";
  std::mt19937_64 rng(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  for (int i = 0; i < 20000; ++i) {
    Key a = testing::random_key(testing::KeyShape::Extremes, rng);
    Key b = testing::random_key(testing::KeyShape::Extremes, rng);
    // Equal keys are skipped and each pair is ordered, because the function requires left to be
    // strictly below right.
    if (a == b) continue;
    if (b < a) std::swap(a, b);
    Key shortened = a;
    shorten_index_key(shortened, b);
    // The shortened key must stay at or above the block's last key, stay below the next block's
    // first key, and never grow.
    ASSERT_GE(shortened, a) << testing::key_text(a) << " / " << testing::key_text(b);
    ASSERT_LT(shortened, b) << testing::key_text(a) << " / " << testing::key_text(b);
    ASSERT_LE(shortened.size(), a.size());
  }
}

TEST(ShortenIndexKeyDeathTest, RequiresLeftBelowRight) {
  Key left = key_of("abd");
  EXPECT_DEATH(shorten_index_key(left, key_of("abc")), "assertion failed: &left\\[\\.\\.\\] < right");
  Key same = key_of("abc");
  EXPECT_DEATH(shorten_index_key(same, key_of("abc")), "assertion failed: &left\\[\\.\\.\\] < right");
}

TEST(SSTableIndexBuilderTest, ShortensOnlyTheLastBlock) {
  SSTableIndexBuilder builder;
  builder.shorten_last_block_key_given_next_key(key_of("zzz"));  // no block yet: nothing
  builder.add_block(key_of("abcxyz"), ByteRange{0, 10}, 0);
  builder.shorten_last_block_key_given_next_key(key_of("abd"));
  builder.add_block(key_of("abdxyz"), ByteRange{10, 20}, 5);
  ASSERT_EQ(builder.num_blocks(), 2u);
  EXPECT_EQ(builder.blocks()[0].last_key_or_greater, key_of("abcy"));
  // The second block keeps its full last key because no following key was given for it.
  EXPECT_EQ(builder.blocks()[1].last_key_or_greater, key_of("abdxyz"));
  EXPECT_EQ(builder.blocks()[1].block_addr, (BlockAddr{ByteRange{10, 20}, 5}));
}

}  // namespace
}  // namespace morvane::sstable
