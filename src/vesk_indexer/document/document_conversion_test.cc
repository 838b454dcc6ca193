/*
 * Table-driven tests for document conversion and date text. They cover which values each field
 * type accepts or silently skips, the codes and messages of refused documents, member order, the
 * limits on nesting depth and field ids, a large string round trip, engine values shown as JSON,
 * and date parsing and formatting. Two randomized tests compare the parser with the engine's RFC
 * 3339 reader and check that formatted dates read back as themselves. Each table loop sets
 * SCOPED_TRACE so a failure names its row.
 */
#include "vesk_indexer/document/document_conversion.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <string>

#include "morvane/schema/document/rfc3339.h"
#include "vesk_indexer/document/date_text.h"
#include "vesk_indexer/schema/schema_definition.h"

namespace vesk {
namespace {

using morvane::DateTime;
using morvane::OwnedValue;
using nlohmann::json;

// Nanoseconds per second; expected instants are written as seconds times NS.
constexpr int64_t NS = 1'000'000'000;

// One field of every type the service declares.
morvane::Schema all_types_schema() {
  // Ten fields, one per declared type name, built through the same JSON schema decoding that
  // clients use.
  auto definition = decode_schema_definition(json::parse(R"({"fields":[
      {"name":"text","type":"text"}, {"name":"str","type":"str"},
      {"name":"u64","type":"u64"}, {"name":"i64","type":"i64"}, {"name":"f64","type":"f64"},
      {"name":"date","type":"date"}, {"name":"bytes","type":"bytes"},
      {"name":"json","type":"json"}, {"name":"bool","type":"bool"}, {"name":"ip","type":"ip"}]})"));
  return build_schema(definition.value()).value();
}

TEST(DocumentConversionTest, ConvertsOrSkipsEachValueByFieldType) {
  // Each row is wrapped as a one-member object, so the resulting document either holds exactly
  // that value or is empty.
  struct Row {
    const char* name;
    const char* field;
    json value;
    std::optional<OwnedValue> expected;  // nullopt: skipped
  };
  // Skips cover wrong JSON types ("5" for u64, 1 for bool), values out of range (-5 and 2^64 for
  // u64, 2^63 for i64) and fractions for integers. Bytes and ip take no value at all. f64 accepts
  // integers, including u64 max, which becomes the nearest double.
  const Row rows[] = {
      {"text string", "text", "Hello World", OwnedValue::from_str("Hello World")},
      {"str string", "str", "a b", OwnedValue::from_str("a b")},
      {"text number", "text", 5, std::nullopt},
      {"text array of strings", "text", json::array({"a", "b"}), std::nullopt},
      {"text null", "text", nullptr, std::nullopt},
      {"u64 5", "u64", 5, OwnedValue::from_u64(5)},
      {"u64 max", "u64", std::numeric_limits<uint64_t>::max(),
       OwnedValue::from_u64(std::numeric_limits<uint64_t>::max())},
      {"u64 5.0", "u64", json::parse("5.0"), std::nullopt},
      {"u64 -5", "u64", -5, std::nullopt},
      {"u64 string", "u64", "5", std::nullopt},
      {"u64 beyond 2^64", "u64", json::parse("18446744073709551616"), std::nullopt},
      {"i64 -5", "i64", -5, OwnedValue::from_i64(-5)},
      {"i64 max", "i64", json::parse("9223372036854775807"),
       OwnedValue::from_i64(std::numeric_limits<int64_t>::max())},
      {"i64 min", "i64", json::parse("-9223372036854775808"),
       OwnedValue::from_i64(std::numeric_limits<int64_t>::min())},
      {"i64 2^63", "i64", json::parse("9223372036854775808"), std::nullopt},
      {"i64 fraction", "i64", 1.5, std::nullopt},
      {"f64 integer", "f64", 5, OwnedValue::from_f64(5.0)},
      {"f64 negative integer", "f64", -7, OwnedValue::from_f64(-7.0)},
      {"f64 fraction", "f64", 2.25, OwnedValue::from_f64(2.25)},
      {"f64 huge integer", "f64", json::parse("18446744073709551615"),
       OwnedValue::from_f64(18446744073709551615.0)},
      {"f64 bool", "f64", true, std::nullopt},
      {"bool true", "bool", true, OwnedValue::from_bool(true)},
      {"bool string", "bool", "true", std::nullopt},
      {"bool number", "bool", 1, std::nullopt},
      {"date with offset", "date", "2024-01-15T10:30:00+02:00",
       OwnedValue::from_date(DateTime::from_timestamp_nanos(1705307400 * NS))},
      {"date impossible day", "date", "2024-02-30T00:00:00Z", std::nullopt},
      {"date number", "date", 1705307400, std::nullopt},
      {"json object", "json", json::parse(R"({"b":[1,-2,"x"],"a":{"c":true}})"),
       OwnedValue::from_object(
           {{"a", OwnedValue::from_object({{"c", OwnedValue::from_bool(true)}})},
            {"b", OwnedValue::from_array({OwnedValue::from_i64(1), OwnedValue::from_i64(-2),
                                          OwnedValue::from_str("x")})}})},
      {"json array", "json", json::array({1}), std::nullopt},
      {"json string", "json", "x", std::nullopt},
      {"bytes string", "bytes", "AAEC", std::nullopt},
      {"ip string", "ip", "127.0.0.1", std::nullopt},
  };
  const morvane::Schema schema = all_types_schema();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto document = json_to_document(json{{row.field, row.value}}, schema);
    // A skipped value is not an error: conversion must still succeed with nothing added.
    ASSERT_TRUE(document.has_value()) << document.error().to_string();
    if (!row.expected) {
      EXPECT_EQ(document->len(), 0u);
      continue;
    }
    auto values = document->to_owned_field_values();
    ASSERT_EQ(values.size(), 1u);
    // Checks both the field the value landed on and the value itself, with debug strings printed
    // on mismatch.
    EXPECT_EQ(values[0].first, schema.get_field(row.field).value());
    EXPECT_EQ(values[0].second, *row.expected)
        << values[0].second.debug_string() << " vs " << row.expected->debug_string();
  }
}

TEST(DocumentConversionTest, RefusesNonObjectsAndUnknownNames) {
  struct Row {
    const char* name;
    const char* input;
    int32_t code;
    const char* message;
  };
  // Every non-object input gets -32006 with one message. An unknown name gets -32007 even among
  // valid members, and even when its value would have been skipped. Names match byte for byte, so
  // case and a trailing space both count.
  const Row rows[] = {
      {"array", R"([{"text":"a"}])", -32006, "Invalid document: Document must be a JSON object"},
      {"string", R"("text")", -32006, "Invalid document: Document must be a JSON object"},
      {"null", "null", -32006, "Invalid document: Document must be a JSON object"},
      {"number", "3", -32006, "Invalid document: Document must be a JSON object"},
      {"unknown name among valid ones", R"({"text":"a","zzz":1,"u64":2})", -32007,
       "Field not found: zzz"},
      {"unknown name with a skipped value", R"({"Text":"a"})", -32007, "Field not found: Text"},
      {"names are exact", R"({"text ":"a"})", -32007, "Field not found: text "},
  };
  const morvane::Schema schema = all_types_schema();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto document = json_to_document(json::parse(row.input), schema);
    ASSERT_FALSE(document.has_value());
    EXPECT_EQ(document.error().code(), row.code);
    EXPECT_EQ(document.error().to_string(), row.message);
  }
}

TEST(DocumentConversionTest, MembersJoinInNameOrderAndEmptyObjectsAreDocuments) {
  const morvane::Schema schema = all_types_schema();
  // An empty object is a valid, empty document, not an error.
  auto empty = json_to_document(json::object(), schema);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->is_empty());

  // "x" is no date, so that member is skipped silently. The remaining four join in name order
  // (bool, i64, text, u64), not in the order they were written.
  auto document = json_to_document(
      json::parse(R"({"u64":1,"bool":false,"text":"t","date":"x","i64":-1})"), schema);
  ASSERT_TRUE(document.has_value());
  std::vector<std::string> names;
  for (const auto& [field, value] : document->field_values()) {
    names.push_back(schema.get_field_name(field));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"bool", "i64", "text", "u64"}));
}

// Wraps the number 1 in `depth` single-element arrays.
json nested_arrays(size_t depth) {
  json value = 1;
  for (size_t i = 0; i < depth; ++i) value = json::array({std::move(value)});
  return value;
}

TEST(DocumentConversionTest, DeeplyNestedJsonValuesAreRefusedNotRecursedInto) {
  const morvane::Schema schema = all_types_schema();
  struct Row {
    const char* name;
    size_t depth;  // arrays inside the field's object
    bool accepted;
  };
  // The boundary lies between 127 and 128 arrays inside the field's object, and far beyond the
  // limit must fail the same way rather than go deeper.
  const Row rows[] = {{"within the limit", 100, true},
                      {"at the limit", 127, true},
                      {"one beyond", 128, false},
                      {"far beyond", 20000, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    json document = {{"json", {{"k", nested_arrays(row.depth)}}}};
    auto converted = json_to_document(document, schema);
    if (row.accepted) {
      ASSERT_TRUE(converted.has_value()) << converted.error().to_string();
      EXPECT_EQ(converted->len(), 1u);
    } else {
      ASSERT_FALSE(converted.has_value());
      // -32006 is the same InvalidDocument code that non-object documents get.
      EXPECT_EQ(converted.error().code(), -32006);
      EXPECT_EQ(converted.error().to_string(),
                "Invalid document: JSON value is nested deeper than 128 levels");
    }
  }
  // Too-deep values on a field that takes no containers are skipped as
  // any other array is.
  auto skipped = json_to_document(json{{"text", nested_arrays(20000)}}, schema);
  // The text field skips any array without looking inside it, so depth does not matter there.
  ASSERT_TRUE(skipped.has_value());
  EXPECT_EQ(skipped->len(), 0u);
}

TEST(DocumentConversionTest, TenMegabyteStringRoundTrips) {
  const morvane::Schema schema = all_types_schema();
  // 10 MiB of 'a' with a space every 4099 bytes.
  std::string big(10 * 1024 * 1024, 'a');
  for (size_t i = 0; i < big.size(); i += 4099) big[i] = ' ';
  auto document = json_to_document(json{{"text", big}}, schema);
  ASSERT_TRUE(document.has_value());
  json back = doc_to_json(*document, schema);
  ASSERT_TRUE(back["text"].is_string());
  // EXPECT_TRUE on == is used instead of EXPECT_EQ, so a failure does not print both 10 MiB
  // strings.
  EXPECT_TRUE(back["text"].get_ref<const std::string&>() == big);
}

// A schema may declare more fields than a document can address; values for
// the fields past id 65535 are refused with an error, never handed to the
// document (which would stop the process).
TEST(DocumentConversionTest, FieldIdsBeyondSixteenBitsAreRefused) {
  SchemaDefinition definition;
  // 65537 u64 fields, so the ids run from 0 to 65536.
  for (int i = 0; i <= 65536; ++i) {
    definition.fields.push_back(FieldDefinition{"f" + std::to_string(i), FieldType::U64});
  }
  const morvane::Schema schema = build_schema(definition).value();
  // Id 65535, the largest a document can hold, still converts.
  auto last_addressable = json_to_document(json{{"f65535", 1}}, schema);
  ASSERT_TRUE(last_addressable.has_value());
  EXPECT_EQ(last_addressable->len(), 1u);
  auto beyond = json_to_document(json{{"f65536", 1}}, schema);
  ASSERT_FALSE(beyond.has_value());
  EXPECT_EQ(beyond.error().code(), -32006);
  EXPECT_EQ(beyond.error().to_string(),
            "Invalid document: field `f65536` has id 65536, documents hold field ids up to 65535");
}

TEST(DocumentConversionTest, OwnedValuesToJson) {
  // A zero IPv6 address; any IP value converts to null, so its content does not matter.
  morvane::Ipv6Addr ip{};
  struct Row {
    const char* name;
    OwnedValue value;
    json expected;
  };
  // Null comes out for null, pre-tokenized text, facets, bytes, IP addresses and non-finite
  // floats, including inside arrays. The date row shows the unpadded hour. In the object with key
  // "b" twice, the later value 2 wins.
  const Row rows[] = {
      {"null", OwnedValue(), nullptr},
      {"text", OwnedValue::from_str("héllo"), "héllo"},
      {"pre-tokenized", OwnedValue::from_pre_tok_str(morvane::PreTokenizedString{}), nullptr},
      {"u64 max", OwnedValue::from_u64(std::numeric_limits<uint64_t>::max()),
       std::numeric_limits<uint64_t>::max()},
      {"i64 min", OwnedValue::from_i64(std::numeric_limits<int64_t>::min()),
       std::numeric_limits<int64_t>::min()},
      {"f64 whole", OwnedValue::from_f64(5.0), 5.0},
      {"f64 infinite", OwnedValue::from_f64(INFINITY), nullptr},
      {"f64 nan", OwnedValue::from_f64(NAN), nullptr},
      {"bool", OwnedValue::from_bool(false), false},
      {"date", OwnedValue::from_date(DateTime::from_timestamp_nanos(1705309500 * NS + NS / 2)),
       "2024-01-15 9:05:00.5 +00:00:00"},
      {"facet", OwnedValue::from_facet(morvane::Facet::root()), nullptr},
      {"bytes", OwnedValue::from_bytes({1, 2, 3}), nullptr},
      {"ip", OwnedValue::from_ip_addr(ip), nullptr},
      {"array", OwnedValue::from_array({OwnedValue::from_u64(1), OwnedValue::from_bytes({})}),
       json::array({1, nullptr})},
      {"object, repeated key keeps last",
       OwnedValue::from_object({{"b", OwnedValue::from_i64(1)},
                                {"a", OwnedValue::from_str("x")},
                                {"b", OwnedValue::from_i64(2)}}),
       json{{"a", "x"}, {"b", 2}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    json out = owned_value_to_json(row.value);
    EXPECT_EQ(out, row.expected);
    // JSON equality treats 5 and 5.0 as equal, so the type is checked too: 5.0 must stay a float
    // and u64 max must stay unsigned.
    EXPECT_EQ(out.type(), row.expected.type());
  }
}

TEST(DocumentConversionTest, DocToJsonKeepsTheLastValueOfAField) {
  const morvane::Schema schema = all_types_schema();
  morvane::CompactDoc document;
  // Text is stored twice and the json field twice. doc_to_json must show only the later value of
  // each: "second" and the array.
  document.add_text(schema.get_field("text").value(), "first");
  document.add_u64(schema.get_field("u64").value(), 7);
  document.add_text(schema.get_field("text").value(), "second");
  document.add_f64(schema.get_field("f64").value(), 5.0);
  const morvane::Field meta = schema.get_field("json").value();
  document.add_field_value(meta, OwnedValue::from_object({{"a", OwnedValue::from_u64(1)}}));
  document.add_field_value(meta, OwnedValue::from_array({OwnedValue::from_str("x"), OwnedValue()}));
  json out = doc_to_json(document, schema);
  EXPECT_EQ(out, json::parse(R"({"f64":5.0,"json":["x",null],"text":"second","u64":7})"));
  // f64 5.0 must come back as a float, not as the integer 5.
  EXPECT_TRUE(out["f64"].is_number_float());
  // An empty document gives an empty object.
  EXPECT_EQ(doc_to_json(morvane::CompactDoc(), schema), json::object());
}

TEST(DateTextTest, ParsesTheDocumentDateForm) {
  struct Row {
    const char* text;
    std::optional<int64_t> nanos;
  };
  // Cases include second 60 at a year's end, which reads as the next midnight, and 10:30:60.25,
  // which reads as 10:31:00.25. The exact int64 bounds parse, and one nanosecond past the maximum
  // does not. Year 0001 is refused as out of range. The other refusals cover each malformed field,
  // a missing zone, a trailing space and the empty text.
  const Row rows[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"1970-01-01t00:00:00z", 0},
      {"1970-01-01 00:00:01Z", NS},
      {"2024-01-15T10:30:00+02:00", 1705307400 * NS},
      {"2024-01-15T10:30:00-01:30", 1705320000 * NS},
      {"2024-01-15T10:30:00.5Z", 1705314600 * NS + NS / 2},
      {"2024-01-15T10:30:00.123456789123Z", 1705314600 * NS + 123456789},
      {"1969-12-31T23:59:59.999999999Z", -1},
      {"2024-02-29T00:00:00Z", 1709164800 * NS},
      {"2016-12-31T23:59:60Z", 1483228800 * NS},
      {"2024-01-15T10:30:60.25Z", (1705314660 * NS) + NS / 4},
      {"2024-01-15T10:30:00+23:59", (1705314600 - 86340) * NS},
      {"2262-04-11T23:47:16.854775807Z", std::numeric_limits<int64_t>::max()},
      {"2262-04-11T23:47:16.854775808Z", std::nullopt},
      {"1677-09-21T00:12:43.145224192Z", std::numeric_limits<int64_t>::min()},
      {"0001-01-01T00:00:00Z", std::nullopt},
      {"2023-02-29T00:00:00Z", std::nullopt},
      {"2024-13-01T00:00:00Z", std::nullopt},
      {"2024-01-00T00:00:00Z", std::nullopt},
      {"2024-01-15X10:30:00Z", std::nullopt},
      {"2024-01-15T24:00:00Z", std::nullopt},
      {"2024-01-15T10:60:00Z", std::nullopt},
      {"2024-01-15T10:30:61Z", std::nullopt},
      {"2024-01-15T10:30:00", std::nullopt},
      {"2024-01-15T10:30:00.Z", std::nullopt},
      {"2024-01-15T10:30:00+24:00", std::nullopt},
      {"2024-01-15T10:30:00+02:60", std::nullopt},
      {"2024-01-15T10:30:00+0200", std::nullopt},
      {"2024-01-15T10:30:00Z ", std::nullopt},
      {"2024-01-15T10:30Z", std::nullopt},
      {"2024-1-15T10:30:00Z", std::nullopt},
      {"2024-01-15", std::nullopt},
      {"", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    auto date = parse_date_text(row.text);
    // Presence is compared first, so the value is only read when both sides agree that one exists.
    ASSERT_EQ(date.has_value(), row.nanos.has_value());
    if (date) {
      EXPECT_EQ(date->into_timestamp_nanos(), *row.nanos);
    }
  }
}

TEST(DateTextTest, FormatsUtcWithTrimmedFraction) {
  struct Row {
    int64_t nanos;
    const char* text;
  };
  // Rows include -1 ns, which falls on the previous day, and both int64 bounds. Hours before ten
  // print as one digit.
  const Row rows[] = {
      {0, "1970-01-01 0:00:00.0 +00:00:00"},
      {1705307400 * NS, "2024-01-15 8:30:00.0 +00:00:00"},
      {1705309500 * NS + NS / 2, "2024-01-15 9:05:00.5 +00:00:00"},
      {1705314600 * NS + 123456789, "2024-01-15 10:30:00.123456789 +00:00:00"},
      {-1, "1969-12-31 23:59:59.999999999 +00:00:00"},
      {std::numeric_limits<int64_t>::max(), "2262-04-11 23:47:16.854775807 +00:00:00"},
      {std::numeric_limits<int64_t>::min(), "1677-09-21 0:12:43.145224192 +00:00:00"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(format_date_text(DateTime::from_timestamp_nanos(row.nanos)), row.text);
  }
}

// Differential test against the engine's own RFC 3339 reader, an
// independent implementation: both must agree on every text outside the
// two places where the document form differs on purpose (the separator,
// which the engine takes as any character, and second 60, which the engine
// holds as the last instant of a month's last day).
TEST(DateTextTest, AgreesWithTheEngineReaderOnRandomTexts) {
  // The fixed seed is printed with the output, and every run draws the same 20000 texts.
  const uint32_t seed = 20261216;
  std::printf("DateTextTest seed %u\n", seed);
  std::mt19937 rng(seed);
  // Uniform integer from lo to hi, both ends included.
  const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  const std::string alphabet = "0123456789-:.+TtZz x";
  size_t parsed = 0;
  for (int i = 0; i < 20000; ++i) {
    // Each range reaches one past its valid values (month 0 to 13, day 0 to 32, hour 24, minute
    // 60), so invalid fields appear without any mutation.
    std::string text = fmt::format("{:04}-{:02}-{:02}{}{:02}:{:02}:{:02}", pick(1600, 2300),
                                   pick(0, 13), pick(0, 32), "Tt "[pick(0, 2)], pick(0, 24),
                                   pick(0, 60), pick(0, 59));
    // A fraction of varying length plus up to three extra 7s, so some fractions run past nine
    // digits.
    if (pick(0, 1)) text += "." + std::to_string(pick(0, 999999999)) + std::string(pick(0, 3), '7');
    // Zone 3 adds nothing, a text both readers must refuse.
    const int zone = pick(0, 3);
    if (zone == 0) text += "Z";
    if (zone == 1) text += "z";
    if (zone == 2) text += fmt::format("{}{:02}:{:02}", pick(0, 1) ? '+' : '-', pick(0, 24), pick(0, 60));
    // Mutate some texts a byte at a time, keeping the separator one of ours.
    for (int m = pick(-4, 2); m > 0 && !text.empty(); --m) {
      const size_t at = static_cast<size_t>(pick(0, static_cast<int>(text.size()) - 1));
      // The separator position is never mutated, since the engine accepts any character there.
      if (at == 10) continue;
      text[at] = alphabet[static_cast<size_t>(pick(0, static_cast<int>(alphabet.size()) - 1))];
    }
    SCOPED_TRACE(text);
    const auto ours = parse_date_text(text);
    const auto engine = morvane::parse_rfc3339(text);
    // Second 60 is skipped only when the engine refuses and this parser accepts; every other
    // disagreement fails.
    if (!engine.has_value() && ours.has_value() && text.substr(17, 2) == "60") continue;
    ASSERT_EQ(ours.has_value(), engine.has_value());
    if (ours) {
      ++parsed;
      EXPECT_EQ(*ours, *engine);
    }
  }
  // The corpus must exercise both outcomes.
  EXPECT_GT(parsed, 1000u);
  // The bounds make sure the corpus exercises both acceptance and refusal.
  EXPECT_LT(parsed, 19000u);
}

// Every instant, shown and written back in the document form, reads as
// itself.
TEST(DateTextTest, FormattedDatesReadBack) {
  const uint32_t seed = 1216;
  std::printf("DateTextTest seed %u\n", seed);
  std::mt19937_64 rng(seed);
  for (int i = 0; i < 20000; ++i) {
    int64_t nanos = static_cast<int64_t>(rng());
    // Subtracting the remainder truncates toward zero to whole seconds, exercising the ".0"
    // fraction.
    if (i % 3 == 0) nanos -= nanos % 1'000'000'000;  // whole seconds too
    const std::string shown = format_date_text(DateTime::from_timestamp_nanos(nanos));
    SCOPED_TRACE(shown);
    // "YYYY-MM-DD H:MM:SS.f +00:00:00" -> "YYYY-MM-DDTHH:MM:SS.fZ"
    const size_t colon = shown.find(':');
    ASSERT_NE(colon, std::string::npos);
    std::string hour = shown.substr(11, colon - 11);
    if (hour.size() == 1) hour = "0" + hour;
    const size_t space = shown.find(' ', colon);
    const std::string text =
        shown.substr(0, 10) + "T" + hour + shown.substr(colon, space - colon) + "Z";
    // The formatter must always end with the zero offset.
    ASSERT_EQ(shown.substr(space), " +00:00:00");
    auto back = parse_date_text(text);
    ASSERT_TRUE(back.has_value()) << text;
    // Read back, the text must give exactly the original nanosecond count.
    EXPECT_EQ(back->into_timestamp_nanos(), nanos);
  }
}

}  // namespace
}  // namespace vesk
