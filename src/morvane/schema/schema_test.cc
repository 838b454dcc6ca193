/*
 * Tests schema building, field lookup, the properties a field entry derives from its type, and the
 * JSON form of schemas. Most tests are tables of rows run under SCOPED_TRACE, so a failure names
 * its row. A builder is consumed by `std::move(builder).build()`, so each test or row starts a
 * fresh one. `all_field_types` feeds the round-trip test. The reading tests go through
 * `Schema::from_json_text`, `Schema::from_json` and `field_entry_from_json`, and they compare
 * errors as exact message strings.
 */
#include "morvane/schema/schema.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "morvane/schema/schema_json.h"

namespace morvane {
namespace {

// Text options whose indexing has the given record and tokenizer. Fieldnorms keep the
// TextFieldIndexing default, which the "text indexed" row below shows to be on. Stored and fast
// keep the TextOptions defaults.
TextOptions indexed_text(IndexRecordOption record, std::string_view tokenizer = "default") {
  return TextOptions().set_indexing_options(
      TextFieldIndexing().set_index_option(record).set_tokenizer(tokenizer));
}

// Every option combination of every field type, each once.
std::vector<FieldType> all_field_types() {
  std::vector<FieldType> types;
  // Three fast settings shared by text and JSON fields: the default one, plainly enabled, and
  // enabled with the "raw" tokenizer, which is written as {"with_tokenizer": "raw"}.
  const std::vector<FastFieldTextOptions> fast_text = {
      FastFieldTextOptions(), FastFieldTextOptions::is_enabled(true),
      FastFieldTextOptions::enabled_with_tokenizer("raw")};
  // The nullopt entry stands for "no indexing". The loops add 3 records × 2 fieldnorms × 2
  // tokenizers = 12 more, so there are 13 indexings.
  std::vector<std::optional<TextFieldIndexing>> indexings = {std::nullopt};
  for (IndexRecordOption record : {IndexRecordOption::Basic, IndexRecordOption::WithFreqs,
                                   IndexRecordOption::WithFreqsAndPositions}) {
    for (bool fieldnorms : {false, true}) {
      for (std::string_view tokenizer : {"default", "en_stem"}) {
        indexings.push_back(TextFieldIndexing()
                                .set_index_option(record)
                                .set_fieldnorms(fieldnorms)
                                .set_tokenizer(tokenizer));
      }
    }
  }
  // Text and JSON share one set of loops: 13 indexings × 2 stored × 3 fast × 2 flags = 156
  // combinations. Each combination pushes one text type and one JSON type, 312 in all. `flag` is
  // coerce for text and expand_dots_enabled for JSON.
  for (const auto& indexing : indexings) {
    for (bool stored : {false, true}) {
      for (const auto& fast : fast_text) {
        for (bool flag : {false, true}) {
          TextOptions text;
          text.set_stored(stored).set_fast_options(fast).set_coerce(flag);
          JsonObjectOptions json;
          json.set_stored(stored).set_fast_options(fast).set_expand_dots_enabled(flag);
          // Indexing is set only for the non-null entries, so the nullopt case keeps the
          // no-indexing default of both option types.
          if (indexing) {
            text.set_indexing_options(*indexing);
            json.set_indexing_options(*indexing);
          }
          types.push_back(FieldType::str(text));
          types.push_back(FieldType::json_object(json));
        }
      }
    }
  }
  // The five low bits of `bits` cover every numeric flag: bit 0 indexed, 1 fieldnorms, 2 fast, 3
  // stored, 4 coerce. For example, bits = 21 (binary 10101) gives indexed, fast and coerce.
  // Thirty-two values across four numeric types make 128 types.
  for (unsigned bits = 0; bits < 32; ++bits) {
    auto flag = [bits](unsigned i) { return (bits >> i & 1) != 0; };
    const NumericOptions numeric = NumericOptions()
                                       .set_indexed(flag(0))
                                       .set_fieldnorms(flag(1))
                                       .set_fast(flag(2))
                                       .set_stored(flag(3))
                                       .set_coerce(flag(4));
    types.push_back(FieldType::u64(numeric));
    types.push_back(FieldType::i64(numeric));
    types.push_back(FieldType::f64(numeric));
    types.push_back(FieldType::boolean(numeric));
    // Date, bytes and ip_addr have no coerce, so only bits 0 to 15 (bit 4 clear) are used for
    // them. Going higher would repeat the same options. That gives 16 × 4 precisions = 64 date
    // types, plus 16 bytes and 16 ip_addr types.
    if (bits >= 16) continue;
    for (DateTimePrecision precision :
         {DateTimePrecision::Seconds, DateTimePrecision::Milliseconds,
          DateTimePrecision::Microseconds, DateTimePrecision::Nanoseconds}) {
      types.push_back(FieldType::date(DateOptions()
                                          .set_indexed(flag(0))
                                          .set_fieldnorms(flag(1))
                                          .set_fast(flag(2))
                                          .set_stored(flag(3))
                                          .set_precision(precision)));
    }
    types.push_back(FieldType::bytes(
        BytesOptions().set_indexed(flag(0)).set_fieldnorms(flag(1)).set_fast(flag(2)).set_stored(
            flag(3))));
    types.push_back(FieldType::ip_addr(
        IpAddrOptions().set_indexed(flag(0)).set_fieldnorms(flag(1)).set_fast(flag(2)).set_stored(
            flag(3))));
  }
  // Facet has only "stored", so two types cover it. The total is 312 + 128 + 64 + 16 + 16 + 2 =
  // 538.
  types.push_back(FieldType::facet(FacetOptions()));
  types.push_back(FieldType::facet(FacetOptions().set_stored()));
  return types;
}

// Ids follow the order of the add calls, starting at 0. A lookup by name, a lookup by id and the
// fields() listing must all agree on those ids.
TEST(SchemaBuilderTest, AssignsIdsInOrderAndLooksFieldsUp) {
  SchemaBuilder builder;
  EXPECT_EQ(builder.add_text_field("title", TextOptions().set_stored()).value(), Field(0));
  EXPECT_EQ(builder.add_u64_field("count", NumericOptions().set_fast()).value(), Field(1));
  EXPECT_EQ(builder.add_json_field("attrs", JsonObjectOptions()).value(), Field(2));
  // value() is taken without a check because all three names are valid and distinct.
  const Schema schema = std::move(builder).build().value();

  EXPECT_EQ(schema.num_fields(), 3u);
  EXPECT_EQ(schema.get_field("count").value(), Field(1));
  EXPECT_EQ(schema.get_field_name(Field(2)), "attrs");
  EXPECT_EQ(schema.get_field_entry(Field(0)).field_type().tag(), FieldTypeTag::Str);
  // A name that is not present gives an error, not a field. Its text quotes the name as given.
  const auto missing = schema.get_field("nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "The field does not exist: 'nope'");

  // fields() pairs each id with a pointer to its entry, in id order.
  const auto pairs = schema.fields();
  ASSERT_EQ(pairs.size(), 3u);
  EXPECT_EQ(pairs[1].first, Field(1));
  EXPECT_EQ(pairs[1].second->name(), "count");

  const Schema copy = schema;
  // Addresses are compared, not values. Equal addresses show that copying a Schema shares the
  // entries instead of duplicating them.
  EXPECT_EQ(&copy.get_field_entry(Field(0)), &schema.get_field_entry(Field(0)))
      << "copies share one inner schema";
}

// Each row adds its names as i64 fields. Errors are checked only at build(), so the test relies on
// add failures being held until then. An empty name and a leading minus are rejected, while a
// minus elsewhere in the name is accepted.
TEST(SchemaBuilderTest, RejectsBadNamesAndDuplicatesAndStaysAbandoned) {
  struct Row {
    const char* name;
    std::vector<std::string> names;
    const char* expected;  // nullptr: builds
  };
  const Row rows[] = {
      {"empty name", {""}, "assertion failed: is_valid_field_name(&field_name)"},
      {"leading minus", {"-a"}, "assertion failed: is_valid_field_name(&field_name)"},
      {"inner and trailing minus accepted", {"a-b", "c-"}, nullptr},
      {"duplicate", {"a", "b", "a"}, "Field already exists in schema a"},
      {"failure sticks", {"", "fine"}, "assertion failed: is_valid_field_name(&field_name)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SchemaBuilder builder;
    // The result of each add is discarded. The rows check that a failure still reaches build().
    for (const std::string& name : row.names) (void)builder.add_i64_field(name, NumericOptions());
    auto schema = std::move(builder).build();
    if (row.expected == nullptr) {
      ASSERT_TRUE(schema);
      // A successful build keeps one field per name, so no name was dropped.
      EXPECT_EQ(schema->num_fields(), row.names.size());
    } else {
      ASSERT_FALSE(schema);
      EXPECT_EQ(schema.error().message(), row.expected);
    }
  }
}

// find_field splits a dotted input into a field and the JSON path after it. When "attrs" and
// "attrs.inner" both match, the longer field name wins: "attrs.inner.z" resolves to field 1 with
// path "z", not to field 0 with "inner.z". A field whose own name contains a dot ("a.b") matches
// whole, with an empty path.
TEST(SchemaTest, FindFieldSplitsJsonPaths) {
  SchemaBuilder builder;
  (void)builder.add_json_field("attrs", JsonObjectOptions());
  (void)builder.add_json_field("attrs.inner", JsonObjectOptions());
  (void)builder.add_text_field("a.b", TextOptions());
  const Schema schema = std::move(builder).build().value();

  struct Row {
    const char* input;
    std::optional<uint32_t> field;
    const char* path;
  };
  const Row rows[] = {
      {"attrs", 0, ""},
      {"attrs.x.y", 0, "x.y"},
      {"attrs.inner.z", 1, "z"},
      {"a.b", 2, ""},
      {"attrs\\.inner", std::nullopt, ""},
      {"other.x", std::nullopt, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.input);
    auto found = schema.find_field(row.input);
    // Presence must agree before the field is dereferenced. Rows expecting no match check nothing
    // else.
    ASSERT_EQ(found.has_value(), row.field.has_value());
    if (!found) continue;
    EXPECT_EQ(found->first, Field(*row.field));
    EXPECT_EQ(found->second, row.path);
  }
}

// Each row checks the properties a field entry derives from its type. They are not always the raw
// flags: numeric fieldnorms count only when the field is indexed, facets are indexed and fast even
// with default options, and an indexed JSON field reports no fieldnorms although its indexing has
// them on by default. The record option is nullopt whenever the field is not indexed, and Basic
// for indexed non-text types.
TEST(FieldTypeTest, DerivedProperties) {
  struct Row {
    const char* name;
    FieldType type;
    bool indexed;
    std::optional<IndexRecordOption> record;
    bool fieldnorms;
    bool fast;
    bool stored;
    Type value_type;
  };
  const Row rows[] = {
      {"text not indexed", FieldType::str(TextOptions().set_stored()), false, std::nullopt, false,
       false, true, Type::Str},
      {"text indexed",
       FieldType::str(indexed_text(IndexRecordOption::WithFreqsAndPositions).set_fast()), true,
       IndexRecordOption::WithFreqsAndPositions, true, true, false, Type::Str},
      {"text without norms",
       FieldType::str(
           TextOptions().set_indexing_options(TextFieldIndexing().set_fieldnorms(false))),
       true, IndexRecordOption::Basic, false, false, false, Type::Str},
      {"u64 norms need indexed", FieldType::u64(NumericOptions().set_fieldnorms()), false,
       std::nullopt, false, false, false, Type::U64},
      {"i64 indexed with norms", FieldType::i64(NumericOptions().set_indexed().set_fieldnorms()),
       true, IndexRecordOption::Basic, true, false, false, Type::I64},
      {"bool fast", FieldType::boolean(NumericOptions().set_fast()), false, std::nullopt, false,
       true, false, Type::Bool},
      {"date", FieldType::date(DateOptions().set_indexed().set_stored()), true,
       IndexRecordOption::Basic, false, false, true, Type::Date},
      {"facet always indexed and fast", FieldType::facet(FacetOptions()), true,
       IndexRecordOption::Basic, false, true, false, Type::Facet},
      {"bytes", FieldType::bytes(BytesOptions().set_indexed().set_fieldnorms()), true,
       IndexRecordOption::Basic, true, false, false, Type::Bytes},
      {"json indexed has no norms",
       FieldType::json_object(JsonObjectOptions().set_indexing_options(
           TextFieldIndexing().set_index_option(IndexRecordOption::WithFreqs))),
       true, IndexRecordOption::WithFreqs, false, false, false, Type::Json},
      {"json fast with tokenizer", FieldType::json_object(JsonObjectOptions().set_fast("raw")),
       false, std::nullopt, false, true, false, Type::Json},
      {"ip", FieldType::ip_addr(IpAddrOptions().set_indexed().set_fieldnorms().set_stored()), true,
       IndexRecordOption::Basic, true, false, true, Type::IpAddr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The type is wrapped in an entry named "f". The name plays no part in the derived properties
    // checked here.
    const FieldEntry entry("f", row.type);
    EXPECT_EQ(entry.is_indexed(), row.indexed);
    EXPECT_EQ(entry.index_record_option(), row.record);
    EXPECT_EQ(entry.has_fieldnorms(), row.fieldnorms);
    EXPECT_EQ(entry.is_fast(), row.fast);
    EXPECT_EQ(entry.is_stored(), row.stored);
    EXPECT_EQ(row.type.value_type(), row.value_type);
  }
}

// All 538 combinations go into one schema, which is written with indentation and read back. Beyond
// whole-schema equality, each field's type is compared on its own.
TEST(SchemaJsonTest, EveryTypeAndOptionCombinationRoundTrips) {
  const std::vector<FieldType> types = all_field_types();
  SchemaBuilder builder;
  for (size_t i = 0; i < types.size(); ++i) {
    // Every add is asserted because the names are unique and valid. A failed add would change the
    // expected field count and break the id-to-type pairing below.
    ASSERT_TRUE(builder.add_field(FieldEntry("field_" + std::to_string(i), types[i])));
  }
  const Schema schema = std::move(builder).build().value();
  const std::string text = schema.to_json().dump(2);

  auto from_text = Schema::from_json_text(text);
  ASSERT_TRUE(from_text) << from_text.error().message();
  EXPECT_EQ(*from_text, schema);
  // Member order carries no meaning on reading: a sorted-key document reads
  // back the same.
  auto from_sorted = Schema::from_json(nlohmann::json::parse(text));
  ASSERT_TRUE(from_sorted) << from_sorted.error().message();
  EXPECT_EQ(*from_sorted, schema);
  // The per-field comparison pins a mismatch to one type, which the whole-schema equality above
  // cannot.
  for (size_t i = 0; i < types.size(); ++i) {
    SCOPED_TRACE(text.substr(0, 0) + "field " + std::to_string(i));
    EXPECT_EQ(from_text->get_field_entry(Field(static_cast<uint32_t>(i))).field_type(), types[i]);
  }
}

// Compact dump() output is compared as exact text, so member order, spelling and the omitted
// members are all checked. "plain" has neither "indexing" nor "coerce", because text omits an
// absent indexing and a false coerce. The JSON field instead writes "indexing": null.
// WithFreqsAndPositions is written as "position", and "x" has no "coerce" because it is false.
TEST(SchemaJsonTest, WritesMembersInTheirFixedOrder) {
  SchemaBuilder builder;
  (void)builder.add_text_field("plain", TextOptions().set_stored());
  (void)builder.add_text_field("body",
                               indexed_text(IndexRecordOption::WithFreqsAndPositions, "en_stem")
                                   .set_fast("lower")
                                   .set_coerce());
  (void)builder.add_i64_field("n", NumericOptions().set_indexed().set_fieldnorms().set_coerce());
  (void)builder.add_f64_field("x", NumericOptions().set_fast());
  (void)builder.add_date_field(
      "when", DateOptions().set_stored().set_precision(DateTimePrecision::Microseconds));
  (void)builder.add_facet_field("cat", FacetOptions().set_stored());
  (void)builder.add_bytes_field("raw", BytesOptions().set_fast());
  (void)builder.add_json_field("attrs", JsonObjectOptions().set_stored().set_expand_dots_enabled());
  (void)builder.add_ip_addr_field("ip", IpAddrOptions().set_indexed());
  const Schema schema = std::move(builder).build().value();

  const char* expected =
      R"([{"name":"plain","type":"text","options":{"stored":true,"fast":false}},)"
      R"({"name":"body","type":"text","options":{"indexing":{"record":"position","fieldnorms":true,)"
      R"("tokenizer":"en_stem"},"stored":false,"fast":{"with_tokenizer":"lower"},"coerce":true}},)"
      R"({"name":"n","type":"i64","options":{"indexed":true,"fieldnorms":true,"fast":false,"stored":false,)"
      R"("coerce":true}},)"
      R"({"name":"x","type":"f64","options":{"indexed":false,"fieldnorms":false,"fast":true,"stored":false}},)"
      R"({"name":"when","type":"date","options":{"indexed":false,"fieldnorms":false,"fast":false,)"
      R"("stored":true,"precision":"microseconds"}},)"
      R"({"name":"cat","type":"facet","options":{"stored":true}},)"
      R"({"name":"raw","type":"bytes","options":{"indexed":false,"fieldnorms":false,"fast":true,)"
      R"("stored":false}},)"
      R"({"name":"attrs","type":"json_object","options":{"stored":true,"indexing":null,"fast":false,)"
      R"("expand_dots_enabled":true}},)"
      R"({"name":"ip","type":"ip_addr","options":{"fast":false,"stored":false,"indexed":true,)"
      R"("fieldnorms":false}}])";
  // dump() with no indent emits no whitespace, which matches the concatenated literal above.
  EXPECT_EQ(schema.to_json().dump(), expected);
}

// Each row reads a single field object through the ordered_json overload of field_entry_from_json.
// The rows show the reading defaults and that unknown members are skipped at every level. A
// numeric fieldnorms that is absent or null takes the value of indexed, while an explicit false is
// kept, as in the bool row.
TEST(SchemaJsonTest, ReadingAppliesDefaults) {
  struct Row {
    const char* name;
    const char* field_json;
    FieldType expected;
  };
  const Row rows[] = {
      {"text all defaults", R"({"name":"f","type":"text","options":{}})",
       FieldType::str(TextOptions())},
      {"text indexing defaults", R"({"name":"f","type":"text","options":{"indexing":{}}})",
       FieldType::str(TextOptions().set_indexing_options(TextFieldIndexing()))},
      {"text indexing null",
       R"({"name":"f","type":"text","options":{"indexing":null,"stored":true}})",
       FieldType::str(TextOptions().set_stored())},
      {"text unknown members ignored",
       R"({"name":"f","type":"text","options":{"extra":[1],"indexing":{"record":"freq","x":0}},"more":1})",
       FieldType::str(indexed_text(IndexRecordOption::WithFreqs))},
      {"text fast with tokenizer",
       R"({"name":"f","type":"text","options":{"fast":{"with_tokenizer":"t"}}})",
       FieldType::str(TextOptions().set_fast("t"))},
      {"numeric fieldnorms from indexed true",
       R"({"name":"f","type":"u64","options":{"indexed":true,"stored":false}})",
       FieldType::u64(NumericOptions().set_indexed().set_fieldnorms())},
      {"numeric fieldnorms null from indexed",
       R"({"name":"f","type":"i64","options":{"indexed":true,"fieldnorms":null,"stored":true}})",
       FieldType::i64(NumericOptions().set_indexed().set_fieldnorms().set_stored())},
      {"numeric fieldnorms from indexed false",
       R"({"name":"f","type":"f64","options":{"indexed":false,"stored":true}})",
       FieldType::f64(NumericOptions().set_stored())},
      {"bool explicit fieldnorms",
       R"({"name":"f","type":"bool","options":{"indexed":true,"fieldnorms":false,"stored":false,"coerce":true}})",
       FieldType::boolean(NumericOptions().set_indexed().set_coerce())},
      {"date defaults",
       R"({"name":"f","type":"date","options":{"indexed":true,"fieldnorms":false,"stored":false}})",
       FieldType::date(DateOptions().set_indexed())},
      {"date precision",
       R"({"name":"f","type":"date","options":{"indexed":false,"fieldnorms":true,"stored":false,"fast":true,"precision":"nanoseconds"}})",
       FieldType::date(DateOptions().set_fieldnorms().set_fast().set_precision(
           DateTimePrecision::Nanoseconds))},
      {"facet", R"({"name":"f","type":"facet","options":{"stored":true}})",
       FieldType::facet(FacetOptions().set_stored())},
      {"bytes fieldnorms default",
       R"({"name":"f","type":"bytes","options":{"indexed":true,"fast":false,"stored":true}})",
       FieldType::bytes(BytesOptions().set_indexed().set_stored())},
      {"json defaults", R"({"name":"f","type":"json_object","options":{"stored":false}})",
       FieldType::json_object(JsonObjectOptions())},
      {"json indexing",
       R"({"name":"f","type":"json_object","options":{"stored":true,"indexing":{"record":"position","fieldnorms":false,"tokenizer":"raw"},"fast":true}})",
       FieldType::json_object(JsonObjectOptions().set_stored().set_fast().set_indexing_options(
           TextFieldIndexing()
               .set_index_option(IndexRecordOption::WithFreqsAndPositions)
               .set_fieldnorms(false)
               .set_tokenizer("raw")))},
      {"ip",
       R"({"name":"f","type":"ip_addr","options":{"fast":true,"stored":false,"indexed":true,"fieldnorms":false}})",
       FieldType::ip_addr(IpAddrOptions().set_fast().set_indexed())},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto entry = field_entry_from_json(nlohmann::ordered_json::parse(row.field_json));
    // The message is streamed only on failure, so a row that fails to read shows why.
    ASSERT_TRUE(entry) << entry.error().message();
    EXPECT_EQ(entry->name(), "f");
    EXPECT_EQ(entry->field_type(), row.expected);
  }
}

// Each row reads a whole schema, and the error text must match exactly. The messages follow the
// reader conventions given in schema_json.h. A duplicate name is caught while reading, with the
// same message the builder gives.
TEST(SchemaJsonTest, ReadingReportsMalformedInput) {
  struct Row {
    const char* name;
    const char* schema_json;
    const char* expected;
  };
  const Row rows[] = {
      {"not an array", R"({"name":"f"})", "invalid type: map, expected a sequence"},
      {"field not an object", R"([3])", "invalid type: integer `3`, expected struct FieldEntry"},
      {"missing name", R"([{"type":"u64","options":{}}])", "missing field `name`"},
      {"missing type", R"([{"name":"f","options":{}}])", "missing field `type`"},
      {"type without options", R"([{"name":"f","type":"u64"}])", "value is missing"},
      {"name not a string", R"([{"name":1,"type":"u64","options":{}}])",
       "invalid type: integer `1`, expected a string"},
      {"unknown type", R"([{"name":"f","type":"string","options":{}}])",
       "unknown variant `string`, expected one of `text`, `u64`, `i64`, `f64`, `bool`, `date`, "
       "`facet`, "
       "`bytes`, `json_object`, `ip_addr`"},
      {"options not an object", R"([{"name":"f","type":"facet","options":true}])",
       "invalid type: boolean `true`, expected struct FacetOptions"},
      {"numeric missing indexed", R"([{"name":"f","type":"u64","options":{"stored":true}}])",
       "missing field `indexed`"},
      {"numeric missing stored", R"([{"name":"f","type":"i64","options":{"indexed":true}}])",
       "missing field `stored`"},
      {"numeric wrong type",
       R"([{"name":"f","type":"i64","options":{"indexed":"yes","stored":true}}])",
       "invalid type: string \"yes\", expected a boolean"},
      {"date missing fieldnorms",
       R"([{"name":"f","type":"date","options":{"indexed":true,"stored":true}}])",
       "missing field `fieldnorms`"},
      {"date bad precision",
       R"([{"name":"f","type":"date","options":{"indexed":true,"fieldnorms":true,"stored":true,"precision":"hours"}}])",
       "unknown variant `hours`, expected one of `seconds`, `milliseconds`, `microseconds`, "
       "`nanoseconds`"},
      {"facet missing stored", R"([{"name":"f","type":"facet","options":{}}])",
       "missing field `stored`"},
      {"bytes missing fast",
       R"([{"name":"f","type":"bytes","options":{"indexed":true,"stored":true}}])",
       "missing field `fast`"},
      {"json missing stored", R"([{"name":"f","type":"json_object","options":{}}])",
       "missing field `stored`"},
      {"ip missing fieldnorms",
       R"([{"name":"f","type":"ip_addr","options":{"fast":true,"stored":true,"indexed":true}}])",
       "missing field `fieldnorms`"},
      {"bad record",
       R"([{"name":"f","type":"text","options":{"indexing":{"record":"positions"}}}])",
       "unknown variant `positions`, expected one of `basic`, `freq`, `position`"},
      {"indexing not an object", R"([{"name":"f","type":"text","options":{"indexing":"basic"}}])",
       "invalid type: string \"basic\", expected struct TextFieldIndexing"},
      {"fast a string", R"([{"name":"f","type":"text","options":{"fast":"yes"}}])",
       "data did not match any variant of untagged enum FastFieldTextOptions"},
      {"fast object without tokenizer",
       R"([{"name":"f","type":"json_object","options":{"stored":true,"fast":{}}}])",
       "data did not match any variant of untagged enum FastFieldTextOptions"},
      {"fast tokenizer not a string",
       R"([{"name":"f","type":"text","options":{"fast":{"with_tokenizer":1}}}])",
       "data did not match any variant of untagged enum FastFieldTextOptions"},
      {"duplicate name",
       R"([{"name":"f","type":"facet","options":{"stored":true}},{"name":"f","type":"facet","options":{"stored":false}}])",
       "Field already exists in schema f"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto schema = Schema::from_json_text(row.schema_json);
    ASSERT_FALSE(schema);
    EXPECT_EQ(schema.error().message(), row.expected);
  }
  // Text that is not valid JSON must fail, but its message is not pinned.
  EXPECT_FALSE(Schema::from_json_text("[{"));
}

// Array position becomes the field id: "b" comes first and gets 0. "-a" would be rejected by the
// builder's name check, yet it reads back here, so reading accepts names that adding would refuse.
// Duplicates are still refused, as the previous test shows.
TEST(SchemaJsonTest, ArrayOrderDefinesFieldIdsAndNamesAreNotRechecked) {
  const auto schema = Schema::from_json_text(
      R"([{"name":"b","type":"facet","options":{"stored":true}},{"name":"-a","type":"facet","options":{"stored":true}}])");
  ASSERT_TRUE(schema);
  EXPECT_EQ(schema->get_field("b").value(), Field(0));
  EXPECT_EQ(schema->get_field("-a").value(), Field(1));
}

}  // namespace
}  // namespace morvane
