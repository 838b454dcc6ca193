/*
 * Tests merge_columnar on small in-memory segments. The table test builds one single-row segment
 * per recorder, merges them in stacked order and checks either the merged column's type and rows
 * or the error message. The other tests check that a required column absent from every source is
 * still written, and that a shuffled order drops unused dictionary terms and renumbers the
 * remaining ordinals.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "morvane/columnar/columnar_test_util.h"
#include "morvane/columnar/merge_columnar.h"

namespace morvane::columnar {
namespace {

using testing::open_bytes;
using testing::read_rows;
using testing::Rows;
using testing::serialize_to_bytes;

// One single-row segment per function, each recording into column "n".
std::vector<ColumnarReader> single_row_segments(
    const std::vector<std::function<void(ColumnarWriter&)>>& recorders) {
  std::vector<ColumnarReader> readers;
  for (const auto& record : recorders) {
    ColumnarWriter writer;
    record(writer);
    // Each writer is serialized with a row count of 1 and reopened at once as a reader.
    readers.push_back(open_bytes(serialize_to_bytes(writer, 1)).value());
  }
  return readers;
}

Result<std::vector<uint8_t>, IoError> merge_stacked(
    const std::vector<ColumnarReader>& readers,
    const std::vector<std::pair<std::string, ColumnType>>& required) {
  std::vector<RowId> sizes;
  // A stacked order over these row counts places the sources one after another in reader order.
  for (const auto& reader : readers) sizes.push_back(reader.num_rows());
  std::vector<uint8_t> bytes;
  VecWriter out(bytes);
  MORVANE_TRY(merge_columnar(readers, required, MergeRowOrder(StackMergeOrder::stack(sizes)), out));
  return bytes;
}

TEST(MergeColumnarTest, MergedTypeAndCoercion) {
  const auto i64 = [](int64_t v) {
    // Each recorder writes one value into column "n" at row 0.
    return [v](ColumnarWriter& w) { w.record_numerical(0, "n", NumericalValue::i64(v)); };
  };
  const auto u64 = [](uint64_t v) {
    return [v](ColumnarWriter& w) { w.record_numerical(0, "n", NumericalValue::u64(v)); };
  };
  const auto f64 = [](double v) {
    return [v](ColumnarWriter& w) { w.record_numerical(0, "n", NumericalValue::f64(v)); };
  };
  struct Row {
    const char* name;
    std::vector<std::function<void(ColumnarWriter&)>> segments;
    std::vector<std::pair<std::string, ColumnType>> required;
    std::string expected_type_or_error;
    Rows expected_rows;
  };
  // 2^63 is one above the largest i64, so no I64 column can hold it.
  const uint64_t big = 1ULL << 63;
  // An empty expected_rows marks an error case, in which expected_type_or_error holds the message
  // rather than a type name. In the -1 and 2^63 case, -1 rules out U64 and 2^63 rules out I64, so
  // the result is F64; 5 with 2^63 rules out only I64, so it is U64.
  const std::vector<Row> rows = {
      {"single type kept", {u64(big), u64(big + 1)}, {}, "U64",
       {{"U64(9223372036854775808)"}, {"U64(9223372036854775809)"}}},
      {"I64 and U64 within i64 range", {i64(-1), u64(big)}, {}, "F64",
       {{"F64(-1)"}, {"F64(9.2233720368547758e+18)"}}},
      {"non-negative I64 with big U64 becomes U64",
       {i64(5), u64(big)}, {}, "U64", {{"U64(5)"}, {"U64(9223372036854775808)"}}},
      {"I64 with a float", {i64(3), f64(0.5)}, {}, "F64", {{"F64(3)"}, {"F64(0.5)"}}},
      {"required type wins", {i64(3), i64(4)}, {{"n", ColumnType::F64}}, "F64", {{"F64(3)"}, {"F64(4)"}}},
      {"required U64 cannot take a negative", {i64(-3)}, {{"n", ColumnType::U64}},
       "Cannot coerce column of type `I64` to `U64`", {}},
      {"required I64 cannot take floats", {f64(1.5)}, {{"n", ColumnType::I64}},
       "Cannot coerce column of type `F64` to `I64`", {}},
      {"two required of one category", {i64(1)}, {{"n", ColumnType::I64}, {"n", ColumnType::U64}},
       "Required column conflicts with another required column of the same type category.", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto merged = merge_stacked(single_row_segments(row.segments), row.required);
    if (row.expected_rows.empty()) {
      ASSERT_FALSE(merged.has_value());
      EXPECT_EQ(merged.error().message(), row.expected_type_or_error);
      continue;
    }
    ASSERT_TRUE(merged.has_value());
    auto reader = open_bytes(*merged);
    ASSERT_TRUE(reader.has_value());
    auto handles = reader->read_columns("n").value();
    // Sources of different numerical types must end up as one column of the merged type.
    ASSERT_EQ(handles.size(), 1u);
    EXPECT_EQ(column_type_name(handles[0].column_type()), row.expected_type_or_error);
    EXPECT_EQ(read_rows(handles[0], reader->num_rows()), row.expected_rows);
  }
}

TEST(MergeColumnarTest, RequiredColumnAbsentEverywhereIsWrittenEmpty) {
  const auto readers = single_row_segments({[](ColumnarWriter& w) { w.record_bool(0, "b", true); }});
  // "missing" exists in no source; the merged file must still hold it as Str, with its one row
  // empty, while the recorded column "b" passes through unchanged.
  const auto merged = merge_stacked(readers, {{"missing", ColumnType::Str}});
  ASSERT_TRUE(merged.has_value());
  auto reader = open_bytes(*merged).value();
  auto handles = reader.read_columns("missing").value();
  ASSERT_EQ(handles.size(), 1u);
  EXPECT_EQ(handles[0].column_type(), ColumnType::Str);
  EXPECT_EQ(read_rows(handles[0], 1), Rows(1));
  EXPECT_EQ(read_rows(reader.read_columns("b").value().at(0), 1), (Rows{{"true"}}));
}

TEST(MergeColumnarTest, ShuffledOrderDropsUnusedTermsAndRenumbersOrdinals) {
  ColumnarWriter a;
  // Segment a has row 0 "pear" and row 1 "apple"; segment b has one row holding both "fig" and
  // "apple".
  a.record_str(0, "s", "pear");
  a.record_str(1, "s", "apple");
  ColumnarWriter b;
  b.record_str(0, "s", "fig");
  b.record_str(0, "s", "apple");
  std::vector<ColumnarReader> readers = {open_bytes(serialize_to_bytes(a, 2)).value(),
                                         open_bytes(serialize_to_bytes(b, 1)).value()};
  // Row 0 of `a` ("pear") is dropped.
  const ShuffleMergeOrder order{{{1, 0}, {0, 1}}};
  std::vector<uint8_t> bytes;
  VecWriter out(bytes);
  ASSERT_TRUE(merge_columnar(readers, {}, MergeRowOrder(order), out).has_value());
  auto reader = open_bytes(bytes).value();
  const DynamicColumn column = reader.read_columns("s").value().at(0).open().value();
  const StrColumn* str = column.get_if<StrColumn>();
  ASSERT_NE(str, nullptr);
  // "pear" is used only by a's dropped row, so two terms remain.
  EXPECT_EQ(str->num_terms(), 2u);  // apple, fig
  EXPECT_EQ(read_rows(column, 2), (Rows{{"fig", "apple"}, {"apple"}}));
  std::vector<uint64_t> ords;
  str->term_ords(0, ords);
  // In the merged dictionary apple is 0 and fig is 1, so b's row (fig, apple) reads back as the
  // ordinals 1 and 0.
  EXPECT_EQ(ords, (std::vector<uint64_t>{1, 0}));
}

}  // namespace
}  // namespace morvane::columnar
