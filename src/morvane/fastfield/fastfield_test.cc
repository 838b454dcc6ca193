/*
 * Tests the fast-field round trip. A fixture schema has one fast field per value kind, plus a
 * facet field and a non-fast "slow" field. Documents are written through FastFieldsWriter into an
 * in-memory buffer, reopened with FastFieldReaders and checked by name. Cases cover per-type
 * recording, date truncation, JSON paths holding two types, dot escaping and the depth limit, name
 * resolution and its errors, and an unknown tokenizer.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "morvane/fastfield/fast_field_readers.h"
#include "morvane/fastfield/fast_fields_writer.h"
#include "morvane/schema/document/owned_value.h"

namespace morvane::fastfield {
namespace {

// Every Field defaults to id 0 and is overwritten by make_fixture with the id the builder assigns.
struct Fixture {
  Schema schema;
  Field u64_field{0}, i64_field{0}, f64_field{0}, text_raw{0}, text_tokenized{0}, date_field{0},
      json_field{0}, json_dots{0}, facet_field{0}, bytes_field{0}, ip_field{0}, bool_field{0},
      slow_field{0};
};

// The precision applies only to the "when" date field, so date tests build a fresh fixture per
// precision.
Fixture make_fixture(DateTimePrecision precision = DateTimePrecision::Seconds) {
  Fixture f;
  SchemaBuilder builder;
  f.u64_field = builder.add_u64_field("u", NumericOptions().set_fast()).value();
  f.i64_field = builder.add_i64_field("i", NumericOptions().set_fast()).value();
  f.f64_field = builder.add_f64_field("f", NumericOptions().set_fast()).value();
  f.text_raw = builder.add_text_field("title", TextOptions().set_fast()).value();
  // "default" must be registered in the tokenizer manager passed to from_schema, or writer
  // creation fails.
  f.text_tokenized = builder.add_text_field("body", TextOptions().set_fast("default")).value();
  f.date_field = builder.add_date_field("when", DateOptions().set_fast().set_precision(precision)).value();
  f.json_field = builder.add_json_field("json", JsonObjectOptions().set_fast()).value();
  f.json_dots =
      builder.add_json_field("dotted", JsonObjectOptions().set_fast().set_expand_dots_enabled()).value();
  f.facet_field = builder.add_facet_field("cat", FacetOptions()).value();
  f.bytes_field = builder.add_bytes_field("blob", BytesOptions().set_fast()).value();
  f.ip_field = builder.add_ip_addr_field("ip", IpAddrOptions().set_fast()).value();
  f.bool_field = builder.add_bool_field("flag", NumericOptions().set_fast()).value();
  // Indexed but not fast, so it gets no column, and reading it reports an error.
  f.slow_field = builder.add_u64_field("slow", NumericOptions().set_indexed()).value();
  f.schema = std::move(builder).build().value();
  return f;
}

FastFieldReaders write_and_open(const Fixture& f, const std::vector<CompactDoc>& docs) {
  auto writer = FastFieldsWriter::from_schema(f.schema, TokenizerManager::make_default());
  EXPECT_TRUE(writer.has_value());
  // Row ids equal vector positions, so they are non-decreasing as add_document requires.
  for (size_t i = 0; i < docs.size(); ++i) writer->add_document(static_cast<RowId>(i), docs[i]);
  std::vector<uint8_t> bytes;
  VecWriter out(bytes);
  // No doc-id mapping, so rows keep the order in which they were added.
  EXPECT_TRUE(writer->serialize(static_cast<RowId>(docs.size()), std::nullopt, out).has_value());
  return FastFieldReaders::open(FileSlice(OwnedBytes::from_vector(bytes)), f.schema).value();
}

OwnedValue object(std::vector<std::pair<std::string, OwnedValue>> members) {
  return OwnedValue::from_object(std::move(members));
}

// Collects a row's term ordinals and converts each one back to its string. A failed lookup fails
// the test.
std::vector<std::string> strings_of(const StrColumn& column, uint32_t row) {
  std::vector<uint64_t> ords;
  column.term_ords(row, ords);
  std::vector<std::string> out;
  for (const uint64_t ord : ords) {
    std::string text;
    EXPECT_TRUE(column.ord_to_str(ord, text).value());
    out.push_back(text);
  }
  return out;
}

TEST(FastFieldsWriterTest, RecordsEveryFieldTypeUnderItsColumn) {
  const Fixture f = make_fixture();
  std::vector<CompactDoc> docs(2);
  docs[0].add_u64(f.u64_field, 7);
  docs[0].add_i64(f.i64_field, -7);
  docs[0].add_f64(f.f64_field, 1.5);
  docs[0].add_text(f.text_raw, "Hello World");
  docs[0].add_text(f.text_tokenized, "Hello World");
  docs[0].add_facet(f.facet_field, Facet::from_text("/a/b").value());
  const uint8_t blob[] = {1, 2};
  docs[0].add_bytes(f.bytes_field, blob);
  docs[0].add_ip_addr(f.ip_field, Ipv6Addr::from_ipv4(10, 0, 0, 1));
  docs[0].add_bool(f.bool_field, true);
  // Not recorded, because the slow field has no column.
  docs[0].add_u64(f.slow_field, 3);
  // The null in the middle is skipped, so row 1 reads back {1, 2}.
  docs[1].add_field_value(f.u64_field, OwnedValue::from_array({OwnedValue::from_u64(1), OwnedValue(),
                                                               OwnedValue::from_u64(2)}));
  PreTokenizedString pre_tokenized;
  // This whole text must never appear. Only the two tokens are recorded.
  pre_tokenized.text = "ignored whole text";
  pre_tokenized.tokens.resize(2);
  pre_tokenized.tokens[0].text = "zz";
  pre_tokenized.tokens[1].text = "aa";
  // text_raw has no tokenizer, so the given tokens are stored as they are.
  docs[1].add_pre_tokenized_text(f.text_raw, pre_tokenized);
  const FastFieldReaders readers = write_and_open(f, docs);

  const auto u = readers.u64("u").value();
  ASSERT_TRUE(u.has_value());
  std::vector<uint64_t> values;
  u->values_for_doc(1, values);
  EXPECT_EQ(values, (std::vector<uint64_t>{1, 2}));
  EXPECT_EQ(u->first(0), 7u);
  EXPECT_EQ(readers.i64("i").value()->first(0), -7);
  EXPECT_EQ(readers.f64("f").value()->first(0), 1.5);
  EXPECT_EQ(strings_of(*readers.str("title").value(), 0), (std::vector<std::string>{"Hello World"}));
  // The expected order follows the order in which the tokens were recorded, "zz" then "aa".
  EXPECT_EQ(strings_of(*readers.str("title").value(), 1), (std::vector<std::string>{"zz", "aa"}));
  // "body" uses the default tokenizer, which lowercases and splits.
  EXPECT_EQ(strings_of(*readers.str("body").value(), 0), (std::vector<std::string>{"hello", "world"}));
  // Facets are read back through a string column as their encoded form.
  EXPECT_EQ(strings_of(*readers.str("cat").value(), 0),
            (std::vector<std::string>{Facet::from_text("/a/b").value().encoded_str()}));
  const auto blob_column = readers.bytes("blob").value();
  ASSERT_TRUE(blob_column.has_value());
  // One distinct byte string, {1, 2}, gives one term.
  EXPECT_EQ(blob_column->num_terms(), 1u);
  EXPECT_TRUE(readers.ip_addr("ip").value()->first(0) == Ipv6Addr::from_ipv4(10, 0, 0, 1).to_u128());
  EXPECT_EQ(readers.bool_column("flag").value()->first(0), true);
  // A typed numeric field keeps its type even with small values.
  EXPECT_FALSE(readers.i64("u").value().has_value());
}

// Compares truncation of a plain date field with a date inside JSON, which is never truncated.
TEST(FastFieldsWriterTest, DatesAreTruncatedTowardsZeroToThePrecision) {
  struct Row {
    DateTimePrecision precision;
    int64_t nanos;
    int64_t expected;
  };
  // Truncation goes toward zero. -1.5 s becomes -1 s, not -2 s.
  const std::vector<Row> rows = {
      {DateTimePrecision::Seconds, 1'999'999'999, 1'000'000'000},
      {DateTimePrecision::Seconds, -1'500'000'000, -1'000'000'000},
      {DateTimePrecision::Milliseconds, 1'999'999'999, 1'999'000'000},
      {DateTimePrecision::Microseconds, 1'999'999'999, 1'999'999'000},
      {DateTimePrecision::Nanoseconds, 1'999'999'999, 1'999'999'999},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.nanos) + " at precision " +
                 std::string(date_time_precision_name(row.precision)));
    // Precision is part of the schema, so each row needs its own fixture.
    const Fixture f = make_fixture(row.precision);
    std::vector<CompactDoc> docs(1);
    docs[0].add_date(f.date_field, DateTime::from_timestamp_nanos(row.nanos));
    // Dates inside JSON keep every digit.
    docs[0].add_field_value(f.json_field,
                            object({{"t", OwnedValue::from_date(DateTime::from_timestamp_nanos(row.nanos))}}));
    const FastFieldReaders readers = write_and_open(f, docs);
    EXPECT_EQ(readers.date("when").value()->first(0)->into_timestamp_nanos(), row.expected);
    // "json.t" keeps the full nanoseconds because JSON leaves skip precision.
    EXPECT_EQ(readers.date("json.t").value()->first(0)->into_timestamp_nanos(), row.nanos);
  }
}

// One JSON path holding a number in one row and a string in another gives two columns with the
// same name.
TEST(FastFieldsWriterTest, JsonNumberAndStringUnderOnePathGiveTwoColumns) {
  const Fixture f = make_fixture();
  std::vector<CompactDoc> docs(2);
  docs[0].add_field_value(f.json_field, object({{"a", OwnedValue::from_i64(1)}}));
  docs[1].add_field_value(f.json_field, object({{"a", OwnedValue::from_str("a")}}));
  const FastFieldReaders readers = write_and_open(f, docs);
  const auto handles = readers.dynamic_column_handles("json.a").value();
  // Handles come back in type-code order, I64 before Str.
  ASSERT_EQ(handles.size(), 2u);
  EXPECT_EQ(handles[0].column_type(), ColumnType::I64);
  EXPECT_EQ(handles[1].column_type(), ColumnType::Str);
  EXPECT_EQ(readers.i64("json.a").value()->first(0), 1);
  EXPECT_EQ(strings_of(*readers.str("json.a").value(), 1), (std::vector<std::string>{"a"}));
  // The lenient accessor takes the first column whose type is accepted.
  const ColumnType str_first[] = {ColumnType::Str, ColumnType::U64};
  // I64 is not accepted, so the Str handle is the first match, returned as its ordinal column.
  const auto lenient = readers.u64_lenient_for_type(str_first, "json.a").value();
  ASSERT_TRUE(lenient.has_value());
  EXPECT_EQ(lenient->second, ColumnType::Str);
  // Row 1 holds "a", the only term, so its ordinal is 0.
  EXPECT_EQ(lenient->first.first(1), 0u);  // ordinal of "a"
  const ColumnType ip_only[] = {ColumnType::IpAddr};
  // No handle has an accepted type, so the result is none rather than an error.
  EXPECT_FALSE(readers.u64_lenient_for_type(ip_only, "json.a").value().has_value());
}

TEST(FastFieldsWriterTest, JsonPathsDotsAndDepth) {
  const Fixture f = make_fixture();
  // Twenty nested keys reach the deepest recorded leaf; one more is dropped.
  const auto nested = [](int depth) {
    OwnedValue value = OwnedValue::from_u64(static_cast<uint64_t>(depth));
    for (int i = 0; i < depth; ++i) value = object({{"k", std::move(value)}});
    return value;
  };
  std::vector<CompactDoc> docs(1);
  // "deep" plus 19 "k" keys puts the leaf at depth 20, which is recorded. "deeper" plus 20 puts it
  // at 21, which is dropped.
  docs[0].add_field_value(f.json_field, object({{"deep", nested(19)}, {"deeper", nested(20)},
                                                {"a.b", OwnedValue::from_bool(true)},
                                                {"list", OwnedValue::from_array({OwnedValue::from_i64(4),
                                                                                 OwnedValue::from_i64(5)})}}));
  docs[0].add_field_value(f.json_dots, object({{"a.b", OwnedValue::from_bool(true)}}));
  const FastFieldReaders readers = write_and_open(f, docs);
  std::string path19 = "json.deep";
  for (int i = 0; i < 19; ++i) path19 += ".k";
  std::string path20 = "json.deeper";
  for (int i = 0; i < 20; ++i) path20 += ".k";
  EXPECT_TRUE(readers.i64(path19).value().has_value());
  EXPECT_FALSE(readers.i64(path20).value().has_value());
  // Without expand-dots the dot stays in the key and must be escaped.
  EXPECT_TRUE(readers.bool_column("json.a\\.b").value().has_value());
  EXPECT_FALSE(readers.bool_column("json.a.b").value().has_value());
  // With expand-dots both spellings reach the same column.
  EXPECT_TRUE(readers.bool_column("dotted.a.b").value().has_value());
  EXPECT_TRUE(readers.bool_column("dotted.a\\.b").value().has_value());
  std::vector<int64_t> list;
  // Array elements inside JSON share their parent path with no index segment, so both land in row
  // 0 under "json.list".
  readers.i64("json.list").value()->values_for_doc(0, list);
  EXPECT_EQ(list, (std::vector<int64_t>{4, 5}));
}

TEST(FastFieldReadersTest, NameResolution) {
  const Fixture f = make_fixture();
  // A single empty document is enough, since resolution uses only the schema.
  const FastFieldReaders readers = write_and_open(f, std::vector<CompactDoc>(1));
  struct Row {
    const char* name;
    std::optional<std::string> expected;
  };
  // Expected column names use \x01 between segments. On "dotted", the escaped dot still splits,
  // while on "json" it stays inside the key.
  const std::vector<Row> rows = {
      {"u", "u"},
      {"json.a.b", std::string("json\x01" "a\x01" "b")},
      {"json.a\\.b", std::string("json\x01" "a.b")},
      {"dotted.a\\.b", std::string("dotted\x01" "a\x01" "b")},
      {"nosuchfield", std::nullopt},
      {"u.path", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(readers.resolve_column_name(row.name).value(), row.expected);
  }
  // Typed accessors pass on the resolution error for a non-fast field instead of returning none.
  const auto slow = readers.u64("slow");
  ASSERT_FALSE(slow.has_value());
  EXPECT_EQ(slow.error().to_string(),
            "An invalid argument was passed: 'Field \"slow\" is not configured as fast field'");
}

TEST(FastFieldsWriterTest, UnknownFastTokenizerFailsCreation) {
  SchemaBuilder builder;
  (void)builder.add_text_field("t", TextOptions().set_fast("nope")).value();
  const Schema schema = std::move(builder).build().value();
  const auto writer = FastFieldsWriter::from_schema(schema, TokenizerManager::make_default());
  ASSERT_FALSE(writer.has_value());
  EXPECT_EQ(writer.error().to_string(), "Schema error: 'Tokenizer \"nope\" not found'");
}

}  // namespace
}  // namespace morvane::fastfield
