/*
 * Tests ColumnIndex reads at every cardinality against hand-worked examples and seeded row models.
 * The cases cover the multivalued builder's output, the serialized byte layout, the errors for
 * damaged headers and mismatched parts, and the empty and full indexes. They also cover version 1
 * start offsets, where every row has an offset, and a version 1 index claiming 2^32 - 1 rows whose
 * reads must finish without visiting every row.
 */
#include "morvane/column_index/column_index.h"

#include <gtest/gtest.h>

#include <vector>

#include "morvane/column_index/column_index_serializer.h"
#include "morvane/column_index/column_index_test_util.h"
#include "morvane/column_index/multivalued_index_builder.h"
#include "morvane/column_values/vec_column.h"

namespace morvane::column_index {
namespace {

using testing::expect_matches_model;
using testing::expect_range;
using testing::open_or_fail;
using testing::RowModel;
using testing::serialize_model;
using testing::serialize_model_v1;

// Rows 3 (two values) and 5 (one value) of 8.
RowModel two_row_example() {
  RowModel model;
  model.counts = {0, 0, 0, 2, 0, 1, 0, 0};
  return model;
}

TEST(ColumnIndexTest, MultivaluedExample) {
  const RowModel model = two_row_example();
  MultivaluedIndexBuilder builder;
  // Rows are announced as the columnar writer does: every row with values,
  // each value in turn.
  builder.record_row(3);
  builder.record_value();
  builder.record_value();
  builder.record_row(5);
  builder.record_value();
  builder.finish(8);
  EXPECT_EQ(builder.doc_ids_with_values(), (std::vector<RowId>{3, 5}));
  // Each start offset is the value total before a row with values, plus the final total: row 3
  // starts at 0, row 5 at 2, and the end is 3.
  EXPECT_EQ(builder.start_offsets(), (std::vector<uint64_t>{0, 2, 3}));

  const ColumnIndex index = open_or_fail(serialize_model(model, Cardinality::Multivalued),
                                         FormatVersion::V2);
  ASSERT_TRUE(index.is_multivalued());
  EXPECT_EQ(index.get_cardinality(), Cardinality::Multivalued);
  std::vector<RowId> rows;
  index.as_multivalued().rows_with_values().for_each_present_row(
      [&](RowId row) { rows.push_back(row); });
  EXPECT_EQ(rows, (std::vector<RowId>{3, 5}));
  // A row's range is its values' positions, so row 3 owns [0, 2) and row 5 owns [2, 3); row 4 has
  // no values and gets an empty range at 0 in version 2.
  expect_range(index.value_row_ids(3), 0, 2);
  expect_range(index.value_row_ids(4), 0, 0);
  expect_range(index.value_row_ids(5), 2, 3);
  EXPECT_TRUE(index.has_value(3));
  EXPECT_FALSE(index.has_value(4));
  // Value positions map to the rows that own them: position 1 lies in row 3's range [0, 2) and
  // position 2 in row 5's range [2, 3).
  std::vector<RowId> positions = {1, 2};
  index.select_batch_in_place(0, positions);
  EXPECT_EQ(positions, (std::vector<RowId>{3, 5}));
  // Rows 4 to 7 hold only row 5's value, giving [2, 3); rows 0 to 3 hold row 3's two values,
  // giving [0, 2).
  expect_range(index.docid_range_to_rowids(4, 8), 2, 3);
  expect_range(index.docid_range_to_rowids(0, 4), 0, 2);
}

TEST(ColumnIndexTest, SerializedLayoutStartsWithTheCardinality) {
  const RowModel model = two_row_example();
  struct Case {
    Cardinality cardinality;
    uint8_t first_byte;
  };
  // The first byte is the cardinality's enum value, matching the layout open_column_index reads.
  for (const Case c : {Case{Cardinality::Optional, 1}, Case{Cardinality::Multivalued, 2}}) {
    const std::vector<uint8_t> bytes = serialize_model(model, c.cardinality);
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(bytes[0], c.first_byte);
  }
  RowModel full;
  full.counts.assign(4, 1);
  // A full index has no body, so it serializes to the cardinality byte alone.
  EXPECT_EQ(serialize_model(full, Cardinality::Full), (std::vector<uint8_t>{0}));

  // Version 2 multivalued: the optional index of rows 3 and 5 of 8, the start
  // offsets, then the optional index's length.
  const std::vector<uint8_t> bytes = serialize_model(model, Cardinality::Multivalued);
  const std::vector<uint8_t> optional = {0x88, 3, 0, 5, 0, 0, 0, 1, 0, 1, 0};
  // Enough bytes must exist for the prefix and trailer slices read below.
  ASSERT_GT(bytes.size(), 1 + optional.size() + 4);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 1, bytes.begin() + 1 + optional.size()),
            optional);
  // The trailer holds the byte length of the optional index alone, here 11, with no cardinality
  // byte or start offsets.
  EXPECT_EQ(load_u32_le(bytes.data() + bytes.size() - 4), optional.size());
}

TEST(ColumnIndexTest, OpeningRefusesDamagedHeaders) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    FormatVersion version;
    IoErrorKind kind;
    const char* message;
  };
  // "version 0" fails even on a valid full byte because the version is checked first. In
  // "multivalued without start offsets", the trailer names all 3 remaining body bytes as the
  // optional index, leaving an empty slice for the start offsets.
  const std::vector<Case> cases = {
      {"empty buffer", {}, FormatVersion::V2, IoErrorKind::UnexpectedEof,
       "Failed to deserialize column index. Empty buffer."},
      {"cardinality 3", {3}, FormatVersion::V2, IoErrorKind::InvalidData, "Invalid data"},
      {"cardinality 255", {255, 0, 0}, FormatVersion::V2, IoErrorKind::InvalidData,
       "Invalid data"},
      {"version 0", {0}, static_cast<FormatVersion>(0), IoErrorKind::InvalidData,
       "Invalid data"},
      {"version 3", {1, 0x80, 0, 0}, static_cast<FormatVersion>(3), IoErrorKind::InvalidData,
       "Invalid data"},
      {"optional with truncated row count", {1, 0x05, 0, 0}, FormatVersion::V2,
       IoErrorKind::InvalidData, "Reach end of buffer while reading VInt"},
      {"multivalued without length", {2, 0, 0}, FormatVersion::V2, IoErrorKind::InvalidData,
       "Corrupted multivalued index: missing optional index length"},
      {"multivalued length past the bytes", {2, 9, 0, 0, 0}, FormatVersion::V2,
       IoErrorKind::InvalidData, "Corrupted multivalued index: optional index length too large"},
      {"multivalued without start offsets", {2, 0x80, 0, 0, 3, 0, 0, 0}, FormatVersion::V2,
       IoErrorKind::InvalidData, "Failed to read codec type"},
      {"version 1 without start offsets", {2}, FormatVersion::V1, IoErrorKind::InvalidData,
       "Failed to read codec type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<ColumnIndex, IoError> index =
        open_column_index(OwnedBytes::from_vector(c.bytes), c.version);
    ASSERT_FALSE(index.has_value());
    EXPECT_EQ(index.error().kind(), c.kind);
    EXPECT_EQ(index.error().message(), c.message);
  }
}

TEST(ColumnIndexTest, MultivaluedStartOffsetsMustMatchTheRows) {
  // Two rows with values but start offsets for one.
  std::vector<uint8_t> bytes = {2};
  // The writer appends after the leading cardinality byte 2, which is why 1 is subtracted from the
  // size below.
  VecWriter writer(bytes);
  const std::vector<RowId> rows = {1, 2};
  ASSERT_TRUE(serialize_optional_index(4, column_values::SpanIterable<RowId>(rows), writer)
                  .has_value());
  const uint32_t optional_len = static_cast<uint32_t>(bytes.size() - 1);
  // Rows {1, 2} need three start offsets, but only two are written, so the count check in open
  // must reject the index.
  const std::vector<uint64_t> starts = {0, 1};
  ASSERT_TRUE(column_values::serialize_u64_based_column_values(
                  std::span<const uint64_t>(starts), column_values::START_OFFSET_CODECS, writer)
                  .has_value());
  uint8_t len[4];
  store_u32_le(len, optional_len);
  bytes.insert(bytes.end(), len, len + 4);
  Result<ColumnIndex, IoError> index =
      open_column_index(OwnedBytes::from_vector(bytes), FormatVersion::V2);
  ASSERT_FALSE(index.has_value());
  EXPECT_EQ(index.error().message(),
            "Corrupted multivalued index: start offsets do not match the rows with values");
}

TEST(ColumnIndexTest, EmptyAndFullIndexes) {
  // An empty index of 10 rows has no values anywhere: every range is empty and every selected
  // position is dropped.
  const ColumnIndex empty = ColumnIndex::empty(10);
  EXPECT_FALSE(empty.has_value(3));
  expect_range(empty.value_row_ids(3), 0, 0);
  expect_range(empty.docid_range_to_rowids(2, 8), 0, 0);
  std::vector<RowId> positions = {1, 2};
  empty.select_batch_in_place(0, positions);
  EXPECT_TRUE(positions.empty());

  // In a full index, value i belongs to row i, so ranges and selections map onto themselves.
  const ColumnIndex full = ColumnIndex::full();
  EXPECT_TRUE(full.has_value(3));
  expect_range(full.value_row_ids(3), 3, 4);
  expect_range(full.docid_range_to_rowids(2, 8), 2, 8);
  positions = {1, 2, 7};
  full.select_batch_in_place(1, positions);
  EXPECT_EQ(positions, (std::vector<RowId>{1, 2, 7}));
}

TEST(ColumnIndexTest, VersionOneMultivaluedIndex) {
  const RowModel model = two_row_example();
  // Version 1 stores one offset per row plus the total: 0, 0, 0, 0, 2, 2, 3, 3, 3 for the 8 rows.
  const ColumnIndex index = open_or_fail(serialize_model_v1(model), FormatVersion::V1);
  ASSERT_TRUE(index.is_multivalued());
  EXPECT_TRUE(index.as_multivalued().is_v1());
  EXPECT_EQ(index.as_multivalued().num_rows(), 8u);
  expect_range(index.value_row_ids(3), 0, 2);
  // Every row has an offset in version 1: an empty row's range sits there.
  expect_range(index.value_row_ids(4), 2, 2);
  EXPECT_FALSE(index.has_value(4));
  expect_range(index.value_row_ids(8), 0, 0);
  std::vector<RowId> positions = {1, 2};
  index.select_batch_in_place(0, positions);
  EXPECT_EQ(positions, (std::vector<RowId>{3, 5}));
  // Past the rows: clamped to the total instead of reading past the offsets.
  expect_range(index.docid_range_to_rowids(4, 100), 2, 3);
}

// Every distribution at every cardinality it allows, in both multivalued
// versions, against the model.
TEST(ColumnIndexTest, MatchesModelOnSeededRowSets) {
  const std::vector<RowId> row_counts = {1, 9, 3000, 65537, 140000};
  uint64_t seed = 5000;
  for (const std::string& name : testing::distribution_names()) {
    for (const RowId num_rows : row_counts) {
      ++seed;
      SCOPED_TRACE(name + " rows " + std::to_string(num_rows));
      const RowModel optional =
          RowModel::from_present_rows(num_rows, testing::draw_rows(name, num_rows, seed));
      const RowModel multi = testing::with_multiple_values(optional, seed);
      // Only a model with every row present can be written as Full.
      if (optional.natural_cardinality() == Cardinality::Full) {
        SCOPED_TRACE("full");
        const ColumnIndex full = open_or_fail(serialize_model(optional, Cardinality::Full),
                                              FormatVersion::V2);
        EXPECT_TRUE(full.is_full());
        expect_matches_model(full, optional, seed);
      }
      {
        SCOPED_TRACE("optional");
        const ColumnIndex index = open_or_fail(serialize_model(optional, Cardinality::Optional),
                                               FormatVersion::V2);
        EXPECT_TRUE(index.is_optional());
        expect_matches_model(index, optional, seed);
      }
      {
        SCOPED_TRACE("multivalued v2");
        const ColumnIndex index = open_or_fail(serialize_model(multi, Cardinality::Multivalued),
                                               FormatVersion::V2);
        EXPECT_TRUE(index.is_multivalued());
        expect_matches_model(index, multi, seed);
      }
      if (num_rows <= 3000) {
        SCOPED_TRACE("multivalued v1");
        const ColumnIndex index = open_or_fail(serialize_model_v1(multi), FormatVersion::V1);
        expect_matches_model(index, multi, seed);
      }
    }
  }
}

TEST(ColumnIndexTest, LargeMultivaluedColumn) {
  // With 300000 rows, this runs both versions on a column larger than the seeded cases above.
  const RowId num_rows = 300000;
  const RowModel model = testing::with_multiple_values(
      RowModel::from_present_rows(num_rows,
                                  testing::draw_rows("dense_next_to_sparse", num_rows, 91)),
      92);
  expect_matches_model(
      open_or_fail(serialize_model(model, Cardinality::Multivalued), FormatVersion::V2), model, 93);
  expect_matches_model(open_or_fail(serialize_model_v1(model), FormatVersion::V1), model, 94);
}

TEST(ColumnIndexTest, SelectBatchSkipsRowsWithoutValuesInVersionOne) {
  // Version 1 keeps empty rows in the offsets: rows 0 and 2 have no value.
  auto starts = std::make_shared<column_values::VecColumn<uint64_t>>(
      std::vector<uint64_t>{0, 0, 3, 3, 4});
  const ColumnIndex index = ColumnIndex::multivalued(MultivaluedIndex::for_v1(starts));
  std::vector<RowId> positions = {0, 2, 3};
  index.select_batch_in_place(0, positions);
  EXPECT_EQ(positions, (std::vector<RowId>{1, 3}));
  positions = {3};
  // Starting at row 2, position 3 falls in row 3's range [3, 4).
  index.select_batch_in_place(2, positions);
  EXPECT_EQ(positions, (std::vector<RowId>{3}));
  positions = {3};
  index.select_batch_in_place(4, positions);  // no row at or after 4
  EXPECT_TRUE(positions.empty());
}

// Start offsets claiming 2^32 - 1 rows, all empty: what damaged version 1
// bytes can describe in a few bytes. Reads must not walk every row.
class HugeConstantOffsets final : public column_values::ColumnValues<uint64_t> {
 public:
  // Every offset is 7, so every row's range is empty at 7 and the total number of values is 7.
  uint64_t get_val(RowId) const override { return 7; }
  uint64_t min_value() const override { return 7; }
  uint64_t max_value() const override { return 7; }
  // UINT32_MAX offsets describe UINT32_MAX - 1 rows, so the last row is UINT32_MAX - 2.
  RowId num_vals() const override { return UINT32_MAX; }
};

TEST(ColumnIndexTest, VersionOneWithHugeRowCountAnswersWithoutWalkingEveryRow) {
  const ColumnIndex index = ColumnIndex::multivalued(
      MultivaluedIndex::for_v1(std::make_shared<HugeConstantOffsets>()));
  std::vector<RowId> positions = {7, 8, 1000};
  index.select_batch_in_place(0, positions);
  // Every position falls after the last offset: the last row owns them all.
  EXPECT_EQ(positions, (std::vector<RowId>{UINT32_MAX - 2}));
  // All rows together own no values, so the whole row span maps to the empty range [7, 7).
  expect_range(index.docid_range_to_rowids(0, UINT32_MAX), 7, 7);
  EXPECT_FALSE(index.has_value(12345));
}

}  // namespace
}  // namespace morvane::column_index
