/*
 * Checks the LEB128 encoder and decoder against fixed byte rows, against round trips of every bit
 * width read back from one shared buffer, and against malformed inputs that must fail without
 * moving the reader.
 */
#include "morvane/sstable/leb128.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace morvane::sstable {
namespace {

TEST(Leb128Test, EncodesBoundaries) {
  struct Row {
    uint64_t value;
    std::vector<uint8_t> bytes;
  };
  // Each row is checked against leb128_write, leb128_len and leb128_read. 16383 is the largest
  // two-byte value (FF 7F) and 16384 the smallest three-byte one (80 80 01).
  const std::vector<Row> rows = {
      {0, {0x00}},
      {1, {0x01}},
      {127, {0x7F}},
      {128, {0x80, 0x01}},
      {300, {0xAC, 0x02}},
      {16383, {0xFF, 0x7F}},
      {16384, {0x80, 0x80, 0x01}},
      {~uint64_t{0}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.value));
    std::vector<uint8_t> out;
    leb128_write(row.value, out);
    EXPECT_EQ(out, row.bytes);
    EXPECT_EQ(leb128_len(row.value), row.bytes.size());
    ByteReader reader(out);
    auto decoded = leb128_read(reader);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, row.value);
    EXPECT_TRUE(reader.is_empty());
  }
}

TEST(Leb128Test, RoundTripsEveryBitWidthAndStopsAtItsEnd) {
  std::vector<uint8_t> out;
  std::vector<uint64_t> values;
  // The values are 2^bits - 1 for bits 0 to 64, running from 0 up to all ones. Reading them back
  // in order from one concatenated buffer shows that each read stops exactly at its own value's
  // last byte.
  for (int bits = 0; bits <= 64; ++bits) {
    const uint64_t v = bits == 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1;
    values.push_back(v);
    leb128_write(v, out);
  }
  ByteReader reader(out);
  for (uint64_t v : values) {
    auto decoded = leb128_read(reader);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, v);
  }
  EXPECT_TRUE(reader.is_empty());
}

TEST(Leb128Test, RejectsTruncatedAndOverlongInput) {
  struct Row {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  // Ten 0x80 bytes all carry continuation bits, so no byte ends the value within the ten-byte
  // limit. A tenth byte of 0x02 would set bits beyond 64.
  const std::vector<Row> rows = {
      {"empty", {}},
      {"continuation at the end", {0x80}},
      {"two continuations", {0xFF, 0xFF}},
      {"eleven bytes", std::vector<uint8_t>(10, 0x80)},
      {"tenth byte above one", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ByteReader reader(row.bytes);
    auto decoded = leb128_read(reader);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().kind(), IoErrorKind::InvalidData);
    EXPECT_EQ(decoded.error().message(), "SSTable corruption");
    EXPECT_EQ(reader.len(), row.bytes.size()) << "a failed read consumes nothing";
  }
}

}  // namespace
}  // namespace morvane::sstable
