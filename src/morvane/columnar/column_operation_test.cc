/*
 * Tests the operation encoding byte for byte on fixed cases, round-trips 20000 random operations
 * through one stream, and checks that an unknown header kind stops the process. stream_bytes reads
 * exactly stream.len() bytes and expects the reader to refuse one byte more.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "morvane/columnar/column_operation.h"
#include "morvane/columnar/memory_arena.h"

namespace morvane::columnar {
namespace {

std::vector<uint8_t> stream_bytes(const ExpandableStream& stream) {
  std::vector<uint8_t> bytes(stream.len());
  ExpandableStreamReader reader = stream.reader();
  EXPECT_TRUE(reader.read(bytes.data(), bytes.size()));
  uint8_t extra;
  EXPECT_FALSE(reader.read(&extra, 1));
  return bytes;
}

TEST(ColumnOperationTest, HeaderBytesAndCompactPayloads) {
  struct Row {
    const char* name;
    bool new_row;
    RowId row;
    ValuePayload payload;
    std::vector<uint8_t> expected;
  };
  // Each expected list is the header (kind in the top two bits, payload length below) followed by
  // the payload. For example, i64(-1) zig-zags to 1, giving 0x42, tag 0x00, value 0x01, and u64(0)
  // keeps only its tag: 0x41 0x01.
  const std::vector<Row> rows = {
      {"new row 0 has no payload", true, 0, {}, {0x00}},
      {"new row 256 drops no inner zero", true, 256, {}, {0x02, 0x00, 0x01}},
      {"new row u32 max", true, UINT32_MAX, {}, {0x04, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"signed -1 zig-zags to 1", false, 0, encode_numerical(NumericalValue::i64(-1)),
       {0x42, 0x00, 0x01}},
      {"unsigned 0 is its tag only", false, 0, encode_numerical(NumericalValue::u64(0)), {0x41, 0x01}},
      {"float always 8 bytes", false, 0, encode_numerical(NumericalValue::f64(0.0)),
       {0x49, 0x02, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"bool", false, 0, encode_bool(true), {0x41, 0x01}},
      {"dictionary id 0x1234", false, 0, encode_u64(0x1234), {0x42, 0x34, 0x12}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MemoryArena arena;
    ExpandableStream stream;
    if (row.new_row) {
      write_new_row_op(stream, arena, row.row);
    } else {
      write_value_op(stream, arena, row.payload);
    }
    EXPECT_EQ(stream_bytes(stream), row.expected);
  }
}

TEST(ColumnOperationTest, RandomOperationsRoundTripAcrossManyBlocks) {
  // The seed is fixed, and SCOPED_TRACE prints it with any failure.
  const uint32_t seed = 42;
  SCOPED_TRACE(seed);
  std::mt19937_64 rng(seed);
  MemoryArena arena;
  ExpandableStream stream;
  struct Expected {
    bool new_row;
    RowId row;
    int kind;  // 0 numerical, 1 u128, 2 bool
    NumericalValue numerical = NumericalValue::u64(0);
    u128 wide = 0;
    bool flag = false;
  };
  std::vector<Expected> expected;
  for (int i = 0; i < 20000; ++i) {
    if (rng() % 3 == 0) {
      // Shifting right by a random 0 to 63 bits varies how many significant bytes the row id has,
      // so compact lengths from none to four all get written.
      const RowId row = static_cast<RowId>(rng() >> (rng() % 64));
      write_new_row_op(stream, arena, row);
      expected.push_back({true, row, 0});
      continue;
    }
    Expected e{false, 0, static_cast<int>(rng() % 3)};
    const uint64_t bits = rng() >> (rng() % 64);
    switch (e.kind) {
      case 0: {
        const int tag = static_cast<int>(rng() % 3);
        // Subtracting up to 999 makes some signed values negative. Dividing by 7 gives floats with
        // fractional bits.
        e.numerical = tag == 0   ? NumericalValue::i64(static_cast<int64_t>(bits) - static_cast<int64_t>(rng() % 1000))
                      : tag == 1 ? NumericalValue::u64(bits)
                                 : NumericalValue::f64(static_cast<double>(bits) / 7.0);
        write_value_op(stream, arena, encode_numerical(e.numerical));
        break;
      }
      case 1:
        // The high half is random too, so all 16 bytes carry data.
        e.wide = (static_cast<u128>(rng()) << 64) | bits;
        write_value_op(stream, arena, encode_u128(e.wide));
        break;
      default:
        e.flag = (bits & 1) != 0;
        write_value_op(stream, arena, encode_bool(e.flag));
        break;
    }
    expected.push_back(e);
  }
  ColumnOperationReader reader(stream);
  ColumnOperation op;
  for (const Expected& e : expected) {
    ASSERT_TRUE(reader.next(op));
    ASSERT_EQ(op.is_new_row, e.new_row);
    if (e.new_row) {
      EXPECT_EQ(op.row_id, e.row);
    } else if (e.kind == 0) {
      EXPECT_EQ(decode_numerical(op.value_bytes()), e.numerical);
    } else if (e.kind == 1) {
      EXPECT_TRUE(decode_u128(op.value_bytes()) == e.wide);
    } else {
      EXPECT_EQ(decode_bool(op.value_bytes()), e.flag);
    }
  }
  // The reader must end exactly after the last written operation.
  EXPECT_FALSE(reader.next(op));
  // The stream writes through the arena, so 20000 operations must have taken some of its memory.
  EXPECT_GT(arena.mem_usage(), 0u);
}

TEST(ColumnOperationDeathTest, UnknownOperationKindStops) {
  MemoryArena arena;
  ExpandableStream stream;
  // 0x80 has kind 2 in its top two bits, which no writer produces.
  const uint8_t bad[] = {0x80};
  stream.write(arena, bad);
  ColumnOperationReader reader(stream);
  ColumnOperation op;
  EXPECT_DEATH((void)reader.next(op), "Invalid op metadata byte");
}

}  // namespace
}  // namespace morvane::columnar
