/*
 * Tests that views share one storage buffer without copying, that the storage outlives its last
 * view, the debug format, and that out-of-range requests stop the process.
 */
#include "morvane/common/owned_bytes.h"

#include <cstdint>
#include <memory>
#include <numeric>
#include <vector>

#include <gtest/gtest.h>

namespace morvane {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes iota_bytes(size_t n) {
  Bytes bytes(n);
  // Counting starts at 1, so byte i holds i + 1. For example, slice {3, 7} holds 4, 5, 6, 7.
  std::iota(bytes.begin(), bytes.end(), uint8_t{1});
  return bytes;
}

TEST(OwnedBytesTest, ViewsShareTheStorageWithoutCopying) {
  Bytes source = iota_bytes(10);
  const uint8_t* storage = source.data();
  OwnedBytes bytes = OwnedBytes::from_vector(std::move(source));
  ASSERT_EQ(bytes.data(), storage);
  ASSERT_EQ(bytes.len(), 10u);

  struct Row {
    const char* name;
    size_t at;
  };
  // The rows cover both edges: 0 gives an empty left part and 10 gives an empty right part.
  for (Row row : {Row{"at 0", 0}, Row{"inside", 4}, Row{"at len", 10}}) {
    SCOPED_TRACE(row.name);
    auto [left, right] = bytes.split(row.at);
    EXPECT_EQ(left.data(), storage);
    EXPECT_EQ(left.len(), row.at);
    EXPECT_EQ(right.data(), storage + row.at);
    EXPECT_EQ(right.len(), 10 - row.at);
  }

  OwnedBytes middle = bytes.slice({3, 7});
  EXPECT_EQ(middle.data(), storage + 3);
  EXPECT_TRUE(middle == Bytes({4, 5, 6, 7}));

  auto as_handle = bytes.read_bytes({2, 4});
  ASSERT_TRUE(as_handle);
  EXPECT_EQ(as_handle->data(), storage + 2);

  // The copy shares storage, so advancing it leaves bytes untouched. Advancing by 8 leaves 9 and
  // 10.
  OwnedBytes advanced = bytes;
  advanced.advance(8);
  EXPECT_TRUE(advanced == Bytes({9, 10}));
}

TEST(OwnedBytesTest, StorageLivesAsLongAsTheLastView) {
  bool released = false;
  static const uint8_t kData[] = {1, 2, 3, 4};
  // The deleter only records the release, because kData is static and must not be freed.
  std::shared_ptr<const void> owner(kData, [&released](const void*) { released = true; });
  OwnedBytes tail;
  {
    OwnedBytes whole(std::move(owner), kData);
    auto [head, rest] = whole.split(1);
    tail = rest.slice({1, 3});
  }
  // tail still holds a reference after whole, head and rest are destroyed.
  EXPECT_FALSE(released);
  EXPECT_TRUE(tail == Bytes({3, 4}));
  OwnedBytes moved = std::move(tail);
  EXPECT_TRUE(tail.is_empty());  // NOLINT(bugprone-use-after-move): moved-from views are empty
  // Replacing the last view drops the final reference and runs the deleter.
  moved = OwnedBytes();
  EXPECT_TRUE(released);
}

TEST(OwnedBytesTest, DebugStringShowsAtMostTenBytes) {
  struct Row {
    const char* name;
    OwnedBytes bytes;
    const char* expected;
  };
  const Row rows[] = {
      {"empty", OwnedBytes::empty(), "OwnedBytes([], len=0)"},
      {"short", OwnedBytes::from_string("ab"), "OwnedBytes([97, 98], len=2)"},
      {"long", OwnedBytes::from_vector(iota_bytes(12)),
       "OwnedBytes([1, 2, 3, 4, 5, 6, 7, 8, 9, 10], len=12)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.bytes.debug_string(), row.expected);
  }
}

TEST(OwnedBytesDeathTest, OutOfRangeIsAContractViolation) {
  OwnedBytes bytes = OwnedBytes::from_vector(iota_bytes(4));
  // split(5) passes the length of 4; slice {2, 5} ends past it and {3, 2} starts after its end.
  EXPECT_DEATH((void)bytes.split(5), "mid > len");
  EXPECT_DEATH((void)bytes.slice({2, 5}), "assertion failed");
  EXPECT_DEATH((void)bytes.slice({3, 2}), "assertion failed");
}

}  // namespace
}  // namespace morvane
