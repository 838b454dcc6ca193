/*
 * Tests FileSlice against in-memory bytes whose values equal their offsets, so each expected byte
 * list shows which positions a slice covers. A recording handle checks that reads reach the handle
 * as absolute ranges, that its errors pass through unchanged and that in-memory reads return views
 * into the original storage. Death tests check that out-of-range sub-slices stop with the
 * documented messages, including offsets large enough to wrap.
 */
#include "morvane/common/file_slice.h"

#include <cstdint>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace morvane {
namespace {

using Bytes = std::vector<uint8_t>;

// Byte i holds the value i, so the values stay distinct only while n is at most 256.
OwnedBytes digits(size_t n) {
  Bytes bytes(n);
  std::iota(bytes.begin(), bytes.end(), uint8_t{0});
  return OwnedBytes::from_vector(std::move(bytes));
}

Bytes read_all(const FileSlice& slice) {
  auto bytes = slice.read_bytes();
  // A failed read is reported and turned into an empty result, so the row's comparison fails
  // instead of dereferencing an error.
  EXPECT_TRUE(bytes);
  if (!bytes) return {};
  return Bytes(bytes->as_slice().begin(), bytes->as_slice().end());
}

// A handle that records the absolute ranges it is asked for and can be told
// to fail, standing in for a directory's file handle.
class RecordingHandle final : public FileHandle {
 public:
  explicit RecordingHandle(OwnedBytes bytes) : bytes_(std::move(bytes)) {}
  Result<OwnedBytes, IoError> read_bytes(ByteRange range) const override {
    requested.push_back(range);
    if (fail) return Err(IoError(IoErrorKind::Other, "disk on fire"));
    return bytes_.slice(range);
  }
  size_t len() const override { return bytes_.len(); }

  // mutable because read_bytes is const; holds every requested range in call order.
  mutable std::vector<ByteRange> requested;
  bool fail = false;

 private:
  OwnedBytes bytes_;
};

// Every row reads through inner, which covers handle bytes 2..7; for example, "slice of slice"
// takes [1, 5) of inner (bytes 3..6), then [1, 3) of that (bytes 4, 5).
TEST(FileSliceTest, SplitsAndSubSlicesAreRelative) {
  const FileSlice whole(digits(10));
  const FileSlice inner = whole.slice({2, 8});  // bytes 2..7
  ASSERT_EQ(inner.len(), 6u);

  struct Row {
    const char* name;
    FileSlice slice;
    Bytes expected;
  };
  const Row rows[] = {
      {"split(0) left", inner.split(0).first, {}},
      {"split(0) right", inner.split(0).second, {2, 3, 4, 5, 6, 7}},
      {"split(len) left", inner.split(6).first, {2, 3, 4, 5, 6, 7}},
      {"split(len) right", inner.split(6).second, {}},
      {"split(2) left", inner.split(2).first, {2, 3}},
      {"split(2) right", inner.split(2).second, {4, 5, 6, 7}},
      {"split_from_end(1) left", inner.split_from_end(1).first, {2, 3, 4, 5, 6}},
      {"split_from_end(1) right", inner.split_from_end(1).second, {7}},
      {"slice_to(3)", inner.slice_to(3), {2, 3, 4}},
      {"slice_from(4)", inner.slice_from(4), {6, 7}},
      {"slice_from_end(2)", inner.slice_from_end(2), {6, 7}},
      {"slice of slice", inner.slice({1, 5}).slice({1, 3}), {4, 5}},
      {"empty range at end", inner.slice({6, 6}), {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.slice.len(), row.expected.size());
    EXPECT_EQ(read_all(row.slice), row.expected);
  }
}

TEST(FileSliceTest, ReadsAbsoluteRangesThroughTheHandleWithoutCopying) {
  OwnedBytes bytes = digits(10);
  const uint8_t* storage = bytes.data();
  // The test expects the handle's OwnedBytes to view the same storage, which the pointer
  // comparison below checks.
  auto handle = std::make_shared<RecordingHandle>(bytes);
  const FileSlice slice = FileSlice(handle).slice({3, 9});

  auto all = slice.read_bytes();
  ASSERT_TRUE(all);
  EXPECT_EQ(all->data(), storage + 3);

  // The slice covers [3, 9), so [1, 6) reaches the handle as [4, 9).
  auto sub = slice.read_bytes_slice({1, 6});  // end == len is allowed
  ASSERT_TRUE(sub);
  EXPECT_TRUE(*sub == Bytes({4, 5, 6, 7, 8}));
  ASSERT_TRUE(slice.read_bytes_slice({0, 2}));

  ASSERT_EQ(handle->requested.size(), 3u);
  EXPECT_EQ(handle->requested[0], (ByteRange{3, 9}));
  EXPECT_EQ(handle->requested[1], (ByteRange{4, 9}));
  EXPECT_EQ(handle->requested[2], (ByteRange{3, 5}));

  // From here on the handle fails, and read_bytes must return its error unchanged.
  handle->fail = true;
  auto failed = slice.read_bytes();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "disk on fire");
}

TEST(FileSliceTest, EmptyAndDebugRendering) {
  const FileSlice empty = FileSlice::empty();
  EXPECT_EQ(empty.len(), 0u);
  EXPECT_TRUE(empty.is_empty());
  EXPECT_TRUE(read_all(empty).empty());

  const FileSlice slice = FileSlice(digits(4)).slice({1, 3});
  EXPECT_EQ(slice.debug_string(), "FileSlice(OwnedBytes([0, 1, 2, 3], len=4), 1..3)");
  // A range whose end precedes its start has length 0.
  EXPECT_EQ(FileSlice(slice.handle(), ByteRange{3, 1}).len(), 0u);
}

// Each case stops at the first check it breaks: [7, 7) already fails the start check, and split(7)
// stops inside slice_to.
TEST(FileSliceDeathTest, OutOfRangeSubSlicesStop) {
  const FileSlice inner = FileSlice(digits(10)).slice({2, 8});  // len 6
  EXPECT_DEATH((void)inner.slice({7, 7}), "assertion failed: start <= orig_range.end");
  EXPECT_DEATH((void)inner.slice({3, 2}), "assertion failed: end >= start");
  EXPECT_DEATH((void)inner.slice({0, 7}), "assertion failed: end <= orig_range.end");
  EXPECT_DEATH((void)inner.split(7), "assertion failed: end <= orig_range.end");
  // Offsets so large that adding them to the slice start would wrap around.
  EXPECT_DEATH((void)inner.slice({0, SIZE_MAX - 1}), "assertion failed: end <= orig_range.end");
  EXPECT_DEATH((void)inner.read_bytes_slice({0, 7}),
               "end of requested range exceeds the fileslice length \\(7 > 6\\)");
}

}  // namespace
}  // namespace morvane
