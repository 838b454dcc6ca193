/*
 * Exercises ColumnarWriter end to end. Each test records values, serializes them with
 * serialize_to_bytes and reopens the bytes with open_bytes. It then compares what the reader lists
 * and reads back, with read_rows rendering each row's values as text. The cases cover cardinality
 * choice, several types under one name, listing order, round trips of every type, skipped
 * zero-byte names, row remapping and forced numerical types. The reader tests build files with
 * handmade_file to check that footer and dictionary faults surface as InvalidData with exact
 * messages, and check a written footer's byte layout.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "morvane/columnar/columnar_format.h"
#include "morvane/columnar/columnar_serializer.h"
#include "morvane/columnar/columnar_test_util.h"
#include "morvane/common/little_endian.h"

namespace morvane::columnar {
namespace {

using testing::open_bytes;
using testing::read_rows;
using testing::Rows;
using testing::serialize_to_bytes;

TEST(ColumnarWriterTest, CardinalityFollowsTheRecordedRows) {
  struct Row {
    const char* name;
    std::vector<RowId> rows;  // one value per entry
    RowId num_rows;
    Cardinality expected;
  };
  // Full needs exactly one value in every row, Optional at most one with some row empty, and
  // Multivalued two or more in some row. The last case shows that missing trailing rows do not
  // demote a multivalued column.
  const std::vector<Row> rows = {
      {"every row once", {0, 1, 2}, 3, Cardinality::Full},
      {"rows 0 and 2 of 3", {0, 2}, 3, Cardinality::Optional},
      {"last row missing", {0, 1}, 3, Cardinality::Optional},
      {"first row missing", {1, 2}, 3, Cardinality::Optional},
      {"two values in row 1", {0, 1, 1, 2}, 3, Cardinality::Multivalued},
      {"multivalued stays so with missing last rows", {0, 0}, 5, Cardinality::Multivalued},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ColumnarWriter writer;
    // Each value equals its row id, so the expected rows can be rebuilt from the same list, and
    // these small u64 values read back as I64.
    for (const RowId r : row.rows) writer.record_numerical(r, "n", NumericalValue::u64(r));
    const std::vector<ColumnDescription> columns = writer.columns(row.num_rows);
    ASSERT_EQ(columns.size(), 1u);
    EXPECT_EQ(columns[0].cardinality, row.expected);

    // The written index agrees and the values come back on their rows.
    const std::vector<uint8_t> bytes = serialize_to_bytes(writer, row.num_rows);
    auto reader = open_bytes(bytes);
    ASSERT_TRUE(reader.has_value());
    auto handles = reader->read_columns("n");
    ASSERT_TRUE(handles.has_value());
    ASSERT_EQ(handles->size(), 1u);
    auto column = (*handles)[0].open();
    ASSERT_TRUE(column.has_value());
    EXPECT_EQ(column->column_index().get_cardinality(), row.expected);
    Rows expected(row.num_rows);
    // Rows without a value stay empty, and a row listed twice gets two entries.
    for (const RowId r : row.rows) expected[r].push_back("I64(" + std::to_string(r) + ")");
    EXPECT_EQ(read_rows(*column, row.num_rows), expected);
  }
}

TEST(ColumnarWriterTest, OneNameWithANumberAndAStringGivesTwoColumnsInCodeOrder) {
  ColumnarWriter writer;
  // The name holds a 0x01 byte and is matched only as a whole, as the last two checks show.
  writer.record_numerical(0, "json\x01" "a", NumericalValue::i64(1));
  writer.record_str(1, "json\x01" "a", "a");
  const std::vector<uint8_t> bytes = serialize_to_bytes(writer, 2);
  auto reader = open_bytes(bytes);
  ASSERT_TRUE(reader.has_value());
  auto handles = reader->read_columns("json\x01" "a");
  ASSERT_TRUE(handles.has_value());
  // One name, two columns, listed I64 before Str by type code.
  ASSERT_EQ(handles->size(), 2u);
  EXPECT_EQ((*handles)[0].column_type(), ColumnType::I64);
  EXPECT_EQ((*handles)[1].column_type(), ColumnType::Str);
  // Each column has a value only in the row it was recorded in.
  EXPECT_EQ(read_rows((*handles)[0], 2), (Rows{{"I64(1)"}, {}}));
  EXPECT_EQ(read_rows((*handles)[1], 2), (Rows{{}, {"a"}}));
  // A prefix of the name, or the bare field, finds nothing.
  EXPECT_TRUE(reader->read_columns("json").value().empty());
  EXPECT_TRUE(reader->read_columns("json\x01").value().empty());
}

TEST(ColumnarWriterTest, EveryTypeRoundTripsAndIsListedInKeyOrder) {
  ColumnarWriter writer;
  writer.record_bool(0, "b", true);
  writer.record_bool(2, "b", false);
  // A negative timestamp, which reads back rendered in nanoseconds.
  writer.record_datetime(1, "d", -1'500'000'000);
  writer.record_ip_addr(0, "ip", (static_cast<u128>(1) << 100) + 5);
  // A second value in row 0 makes this column multivalued, and both values read back in recording
  // order.
  writer.record_ip_addr(0, "ip", 7);
  // The zero byte inside a bytes value is kept, unlike a zero byte in a column name.
  const uint8_t raw[] = {0, 255, 3};
  writer.record_bytes(2, "raw", raw);
  writer.record_str(0, "s", "zebra");
  writer.record_str(1, "s", "apple");
  writer.record_str(2, "s", "zebra");
  writer.record_numerical(0, "f", NumericalValue::f64(-0.5));
  // UINT64_MAX does not fit an i64, so this column is listed as U64, unlike the small u64 values
  // of the first test.
  writer.record_numerical(1, "u", NumericalValue::u64(UINT64_MAX));
  const std::vector<uint8_t> bytes = serialize_to_bytes(writer, 3);
  auto reader = open_bytes(bytes);
  ASSERT_TRUE(reader.has_value());
  EXPECT_EQ(reader->num_rows(), 3u);
  auto columns = reader->list_columns();
  ASSERT_TRUE(columns.has_value());
  std::vector<std::string> names;
  for (const auto& [name, handle] : *columns) {
    names.push_back(name + ":" + std::string(column_type_name(handle.column_type())));
  }
  // The listing follows name order.
  EXPECT_EQ(names, (std::vector<std::string>{"b:Bool", "d:DateTime", "f:F64", "ip:IpAddr",
                                             "raw:Bytes", "s:Str", "u:U64"}));
  // One Rows per listed column, in the same order as names.
  const std::vector<Rows> expected = {
      {{"true"}, {}, {"false"}},
      {{}, {"-1500000000ns"}, {}},
      {{"F64(-0.5)"}, {}, {}},
      {{testing::u128_text((static_cast<u128>(1) << 100) + 5), testing::u128_text(7)}, {}, {}},
      {{}, {}, {std::string("\0\xff\x03", 3)}},
      {{"zebra"}, {"apple"}, {"zebra"}},
      {{}, {"U64(18446744073709551615)"}, {}},
  };
  for (size_t i = 0; i < columns->size(); ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(read_rows((*columns)[i].second, 3), expected[i]);
  }
  // The string dictionary is sorted: "apple" is ordinal 0.
  auto str = (*columns)[5].second.open();
  ASSERT_TRUE(str.has_value());
  std::vector<uint64_t> ords;
  str->get_if<StrColumn>()->term_ords(0, ords);
  // Row 0 holds "zebra", which ranks after "apple" in the sorted dictionary, so its ordinal is 1.
  EXPECT_EQ(ords, std::vector<uint64_t>{1});
}

TEST(ColumnarWriterTest, NamesWithAZeroByteAreNotWritten) {
  ColumnarWriter writer;
  const std::string bad("a\0b", 3);
  // columns() would list this zero-byte name but serialize() skips it, so only "a" is written.
  writer.record_numerical(0, bad, NumericalValue::u64(1));
  writer.record_numerical(0, "a", NumericalValue::u64(2));
  const std::vector<uint8_t> bytes = serialize_to_bytes(writer, 1);
  auto reader = open_bytes(bytes);
  ASSERT_TRUE(reader.has_value());
  EXPECT_TRUE(reader->read_columns(bad).value().empty());
  EXPECT_EQ(reader->list_columns().value().size(), 1u);
}

TEST(ColumnarWriterTest, OldToNewMappingReordersRows) {
  ColumnarWriter writer;
  writer.record_str(0, "s", "x");
  writer.record_str(0, "s", "y");
  writer.record_numerical(1, "n", NumericalValue::i64(-4));
  writer.record_str(2, "s", "z");
  // Old row 0 becomes row 2, old row 1 becomes row 0, and old row 2 becomes row 1.
  const std::vector<RowId> old_to_new = {2, 0, 1};
  const std::vector<uint8_t> bytes = serialize_to_bytes(writer, 3, old_to_new);
  auto reader = open_bytes(bytes);
  ASSERT_TRUE(reader.has_value());
  // Both values of old row 0 move with it to row 2 and keep their order.
  EXPECT_EQ(read_rows(reader->read_columns("s").value().at(0), 3), (Rows{{}, {"z"}, {"x", "y"}}));
  EXPECT_EQ(read_rows(reader->read_columns("n").value().at(0), 3), (Rows{{"I64(-4)"}, {}, {}}));
}

TEST(ColumnarWriterTest, ForcedTypeIsKept) {
  ColumnarWriter writer;
  writer.force_numerical_type("n", NumericalType::U64);
  writer.record_numerical(0, "n", NumericalValue::u64(3));
  // The forced U64 survives a recorded value, whereas the first test reads unforced small u64
  // values back as I64.
  EXPECT_EQ(writer.columns(1).at(0).type, ColumnType::U64);
}

TEST(ColumnarWriterDeathTest, ForcedTypeRefusesOtherTypes) {
  ColumnarWriter writer;
  writer.force_numerical_type("n", NumericalType::U64);
  // Recording an i64 into a column forced to U64 aborts with this message.
  EXPECT_DEATH(writer.record_numerical(0, "n", NumericalValue::i64(-3)),
               "Input type forbidden. This column has been forced to type U64, received I64\\(-3\\)");
}

// A file made of `dictionary` (key -> range over an empty columns area) and
// a footer with the given fields.
std::vector<uint8_t> handmade_file(const std::vector<std::vector<uint8_t>>& keys, uint32_t version,
                                   uint32_t magic) {
  std::vector<uint8_t> dictionary;
  VecWriter out(dictionary);
  sstable::Writer<sstable::RangeSSTable> writer(out);
  // Each key maps to an empty range, so any listed column has no bytes.
  for (const auto& key : keys) EXPECT_TRUE(writer.insert(key, ByteRange{0, 0}).has_value());
  EXPECT_TRUE(writer.finish().has_value());
  std::vector<uint8_t> file = dictionary;
  uint8_t footer[COLUMNAR_FOOTER_LEN];
  // Footer fields, all little-endian: dictionary length at offset 0, row count 10 at 8, version at
  // 12 and magic at 16.
  store_u64_le(footer, dictionary.size());
  store_u32_le(footer + 8, 10);
  store_u32_le(footer + 12, version);
  store_u32_le(footer + 16, magic);
  file.insert(file.end(), footer, footer + COLUMNAR_FOOTER_LEN);
  return file;
}

TEST(ColumnarReaderTest, FooterAndDictionaryErrors) {
  struct Row {
    const char* name;
    std::vector<uint8_t> file;
    std::function<Result<bool, IoError>(const ColumnarReader&)> action;
    std::string expected;
  };
  const auto list = [](const ColumnarReader& reader) -> Result<bool, IoError> {
    MORVANE_TRY(reader.list_columns());
    return true;
  };
  // Rows without an action must fail in open_bytes, while rows with one must open and then fail
  // inside the action.
  const std::vector<Row> rows = {
      {"version 3", handmade_file({}, 3, COLUMNAR_MAGIC), nullptr, "Invalid data"},
      {"version 0", handmade_file({}, 0, COLUMNAR_MAGIC), nullptr, "Invalid data"},
      {"wrong magic", handmade_file({}, 2, COLUMNAR_MAGIC + 1), nullptr, "Invalid data"},
      {"too short", std::vector<uint8_t>(19, 0), nullptr, "failed to fill whole buffer"},
      {"unknown code", handmade_file({{'a', 0, 8}}, 2, COLUMNAR_MAGIC), list,
       "Unknown column code `8`"},
      {"empty key", handmade_file({{}}, 2, COLUMNAR_MAGIC), list, "Empty column name."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto reader = open_bytes(row.file);
    if (!row.action) {
      ASSERT_FALSE(reader.has_value());
      EXPECT_EQ(reader.error().message(), row.expected);
      continue;
    }
    ASSERT_TRUE(reader.has_value());
    auto result = row.action(*reader);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), row.expected);
    EXPECT_EQ(result.error().kind(), IoErrorKind::InvalidData);
  }
  // Version 1 is still read.
  auto v1 = open_bytes(handmade_file({{'a', 0, 1}}, 1, COLUMNAR_MAGIC));
  ASSERT_TRUE(v1.has_value());
  EXPECT_EQ(v1->format_version(), 1u);
  EXPECT_EQ(v1->num_rows(), 10u);
  EXPECT_EQ(v1->read_columns("a").value().size(), 1u);
}

TEST(ColumnarReaderTest, FooterBytesAreLaidOutAsDocumented) {
  ColumnarWriter writer;
  writer.record_numerical(0, "n", NumericalValue::u64(1));
  const std::vector<uint8_t> bytes = serialize_to_bytes(writer, 7);
  ASSERT_GE(bytes.size(), COLUMNAR_FOOTER_LEN);
  const uint8_t* footer = bytes.data() + bytes.size() - COLUMNAR_FOOTER_LEN;
  // The row count passed to serialize sits at offset 8.
  EXPECT_EQ(load_u32_le(footer + 8), 7u);
  // The written format version is 2.
  EXPECT_EQ(load_u32_le(footer + 12), 2u);
  EXPECT_EQ(std::vector<uint8_t>(footer + 16, footer + 20), (std::vector<uint8_t>{0x02, 0x71, 0x77, 0x42}));
  // The leading u64 is the dictionary length, which is smaller than the whole file.
  EXPECT_LT(load_u64_le(footer), bytes.size());
}

}  // namespace
}  // namespace morvane::columnar
