/*
 * Checks the client schema language through the header's functions. Table rows feed JSON text to
 * decode_schema_definition and compare either the decoded SchemaDefinition or the exact error
 * text. FieldDefinitions go through build_schema and are checked on the engine FieldEntry and in
 * schema_fields_to_json's output. One test builds every type with every stored/indexed/fast
 * combination, then decodes each rendered entry back. Further tests cover refused field names, the
 * empty schema and facet rendering, and each row runs under SCOPED_TRACE with its name so a
 * failure points at the case.
 */
#include "vesk_indexer/schema/schema_definition.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vesk {
namespace {

using nlohmann::json;

// Every unknown-variant row expects this exact suffix after the offending tag, with the tags in
// FieldType's declaration order.
const char* const EXPECTED_VARIANTS =
    "expected one of `text`, `str`, `u64`, `i64`, `f64`, `date`, `bytes`, `json`, `bool`, `ip`";

// Uses the same defaults as FieldDefinition's member initializers (stored and indexed true, fast
// false, tokenizer "default"), so field("a", FieldType::Str) equals what decoding an object with
// only name and type yields.
FieldDefinition field(std::string name, FieldType type, bool stored = true, bool indexed = true,
                      bool fast = false, std::string tokenizer = "default") {
  return FieldDefinition{std::move(name), type, stored, indexed, fast, std::move(tokenizer)};
}

TEST(SchemaDefinitionTest, DecodesDefinitions) {
  struct Row {
    const char* name;
    const char* input;
    std::optional<SchemaDefinition> expected;  // nullopt: `error` expected
    std::string error;
  };
  // Accepted rows cover object and positional forms, ignored extra members, null meaning absent,
  // and a tag given as a single-key object. Rejected rows pin the whole message, e.g. a
  // seven-element positional field reports "invalid length 7" against the 6 elements a field has,
  // and a positional definition must hold exactly 1 element.
  const Row rows[] = {
      {"defaults", R"({"fields":[{"name":"title","type":"text"}]})",
       SchemaDefinition{{field("title", FieldType::Text)}}, ""},
      {"every member", R"({"fields":[{"name":"a","type":"u64","stored":false,"indexed":false,
         "fast":true,"tokenizer":"en_stem","extra":1}]})",
       SchemaDefinition{{field("a", FieldType::U64, false, false, true, "en_stem")}}, ""},
      {"null optionals are absent",
       R"({"fields":[{"name":"a","type":"str","stored":null,"indexed":null,"fast":null,
         "tokenizer":null}]})",
       SchemaDefinition{{field("a", FieldType::Str)}}, ""},
      {"tag as single-key object", R"({"fields":[{"name":"a","type":{"ip":null}}]})",
       SchemaDefinition{{field("a", FieldType::Ip)}}, ""},
      {"positional definition and field", R"([[["a","date",false,true,true,"raw"]]])",
       SchemaDefinition{{field("a", FieldType::Date, false, true, true, "raw")}}, ""},
      {"positional field with defaults", R"({"fields":[["a","bool"]]})",
       SchemaDefinition{{field("a", FieldType::Bool)}}, ""},
      {"empty fields", R"({"fields":[]})", SchemaDefinition{}, ""},
      {"every tag", R"({"fields":[{"name":"a","type":"text"},{"name":"b","type":"str"},
         {"name":"c","type":"u64"},{"name":"d","type":"i64"},{"name":"e","type":"f64"},
         {"name":"f","type":"date"},{"name":"g","type":"bytes"},{"name":"h","type":"json"},
         {"name":"i","type":"bool"},{"name":"j","type":"ip"}]})",
       SchemaDefinition{{field("a", FieldType::Text), field("b", FieldType::Str),
                         field("c", FieldType::U64), field("d", FieldType::I64),
                         field("e", FieldType::F64), field("f", FieldType::Date),
                         field("g", FieldType::Bytes), field("h", FieldType::Json),
                         field("i", FieldType::Bool), field("j", FieldType::Ip)}},
       ""},
      {"missing fields", R"({})", std::nullopt, "missing field `fields`"},
      {"fields not an array", R"({"fields":3})", std::nullopt,
       "invalid type: integer `3`, expected a sequence"},
      {"definition is a string", R"("x")", std::nullopt,
       "invalid type: string \"x\", expected struct SchemaDefinition"},
      {"missing name", R"({"fields":[{"type":"text"}]})", std::nullopt, "missing field `name`"},
      {"missing type", R"({"fields":[{"name":"a"}]})", std::nullopt, "missing field `type`"},
      {"full word for str", R"({"fields":[{"name":"a","type":"string"}]})", std::nullopt,
       std::string("unknown variant `string`, ") + EXPECTED_VARIANTS},
      {"tags are lower case", R"({"fields":[{"name":"a","type":"Text"}]})", std::nullopt,
       std::string("unknown variant `Text`, ") + EXPECTED_VARIANTS},
      {"facet is not declarable", R"({"fields":[{"name":"a","type":"facet"}]})", std::nullopt,
       std::string("unknown variant `facet`, ") + EXPECTED_VARIANTS},
      {"unknown tag in object form", R"({"fields":[{"name":"a","type":{"x":null}}]})",
       std::nullopt, std::string("unknown variant `x`, ") + EXPECTED_VARIANTS},
      {"type is a number", R"({"fields":[{"name":"a","type":1}]})", std::nullopt,
       "invalid type: integer `1`, expected enum FieldType"},
      {"name is a number", R"({"fields":[{"name":1,"type":"text"}]})", std::nullopt,
       "invalid type: integer `1`, expected a string"},
      {"stored is a string", R"({"fields":[{"name":"a","type":"text","stored":"yes"}]})",
       std::nullopt, "invalid type: string \"yes\", expected a boolean"},
      {"tokenizer is a number", R"({"fields":[{"name":"a","type":"text","tokenizer":5}]})",
       std::nullopt, "invalid type: integer `5`, expected a string"},
      {"positional field too short", R"({"fields":[["a"]]})", std::nullopt,
       "invalid length 1, expected struct FieldDefinition with 6 elements"},
      {"positional field too long", R"({"fields":[["a","u64",true,true,true,"x",1]]})",
       std::nullopt, "invalid length 7, expected struct FieldDefinition with 6 elements"},
      {"positional definition of two", R"([[],[]])", std::nullopt,
       "invalid length 2, expected struct SchemaDefinition with 1 element"},
      {"field is null", R"({"fields":[null]})", std::nullopt,
       "invalid type: null, expected struct FieldDefinition"},
  };
  // The defaulted operator== compares every member, so a wrong tokenizer or flag fails the row
  // even when the name and type match.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto decoded = decode_schema_definition(json::parse(row.input));
    if (row.expected) {
      // ASSERT rather than EXPECT, so *decoded is never read after a failed decode; the decoder's
      // message is streamed to show why it failed.
      ASSERT_TRUE(decoded.has_value()) << decoded.error();
      EXPECT_EQ(*decoded, *row.expected);
    } else {
      ASSERT_FALSE(decoded.has_value());
      EXPECT_EQ(decoded.error(), row.error);
    }
  }
}

// What the engine field of one definition looks like.
struct EngineField {
  const char* type_name;  // schema.get's `type`
  bool stored, indexed, fast;
  // nullopt for the unindexed rows, which is what index_record_option must return when a field is
  // not indexed.
  std::optional<morvane::IndexRecordOption> record;
  // In the rows below this is true exactly when the field is indexed and is neither bytes nor
  // json.
  bool fieldnorms;
  // Read only through the text or JSON indexing options, so it is also nullopt for unindexed text
  // and JSON rows.
  std::optional<std::string> tokenizer;  // text and JSON fields
};

// Each row builds a one-field schema and checks the engine options chosen for it, including ones a
// client cannot set: the record option, field norms, the analyzer of fast text and numeric
// coercion.
TEST(SchemaDefinitionTest, BuildsEngineFieldsWithTheServiceOptions) {
  using R = morvane::IndexRecordOption;
  struct Row {
    const char* name;
    FieldDefinition definition;
    EngineField expected;
  };
  // Text with the "raw" tokenizer reads back "str", and an indexed str is given tokenizer "raw"
  // and the Basic record option whatever tokenizer was declared. Both therefore render the same in
  // schema.get, although their record options differ (WithFreqsAndPositions against Basic).
  const Row rows[] = {
      {"text defaults", field("t", FieldType::Text),
       {"text", true, true, false, R::WithFreqsAndPositions, true, "default"}},
      {"text with tokenizer, fast", field("t", FieldType::Text, false, true, true, "en_stem"),
       {"text", false, true, true, R::WithFreqsAndPositions, true, "en_stem"}},
      {"text declared raw reads back str", field("t", FieldType::Text, true, true, false, "raw"),
       {"str", true, true, false, R::WithFreqsAndPositions, true, "raw"}},
      {"text not indexed", field("t", FieldType::Text, true, false),
       {"text", true, false, false, std::nullopt, false, std::nullopt}},
      {"str ignores tokenizer", field("s", FieldType::Str, false, true, false, "en_stem"),
       {"str", false, true, false, R::Basic, true, "raw"}},
      {"str not indexed reads back text", field("s", FieldType::Str, true, false, true),
       {"text", true, false, true, std::nullopt, false, std::nullopt}},
      {"u64 fast unindexed", field("n", FieldType::U64, true, false, true),
       {"u64", true, false, true, std::nullopt, false, std::nullopt}},
      {"i64", field("n", FieldType::I64), {"i64", true, true, false, R::Basic, true, std::nullopt}},
      {"f64 unstored", field("n", FieldType::F64, false),
       {"f64", false, true, false, R::Basic, true, std::nullopt}},
      {"bool", field("b", FieldType::Bool), {"bool", true, true, false, R::Basic, true, std::nullopt}},
      {"date fast", field("d", FieldType::Date, true, true, true),
       {"date", true, true, true, R::Basic, true, std::nullopt}},
      {"bytes never has norms", field("y", FieldType::Bytes, true, true, true),
       {"bytes", true, true, true, R::Basic, false, std::nullopt}},
      {"json", field("j", FieldType::Json, true, true, false, "raw"),
       {"json", true, true, false, R::WithFreqsAndPositions, false, "raw"}},
      {"json not indexed, fast", field("j", FieldType::Json, false, false, true),
       {"json", false, false, true, std::nullopt, false, std::nullopt}},
      {"ip", field("a", FieldType::Ip, true, true, true),
       {"ip", true, true, true, R::Basic, true, std::nullopt}},
      {"ip not indexed", field("a", FieldType::Ip, true, false),
       {"ip", true, false, false, std::nullopt, false, std::nullopt}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The one definition becomes field 0, which is the only field get_field_entry(Field(0)) then
    // reads.
    auto schema = build_schema(SchemaDefinition{{row.definition}});
    ASSERT_TRUE(schema.has_value()) << schema.error().to_string();
    ASSERT_EQ(schema->num_fields(), 1u);
    const morvane::FieldEntry& entry = schema->get_field_entry(morvane::Field(0));
    const morvane::FieldType& type = entry.field_type();
    EXPECT_EQ(entry.name(), row.definition.name);
    EXPECT_EQ(field_entry_type_name(entry), row.expected.type_name);
    EXPECT_EQ(entry.is_stored(), row.expected.stored);
    EXPECT_EQ(entry.is_indexed(), row.expected.indexed);
    EXPECT_EQ(entry.is_fast(), row.expected.fast);
    EXPECT_EQ(entry.index_record_option(), row.expected.record);
    EXPECT_EQ(entry.has_fieldnorms(), row.expected.fieldnorms);
    // Text and JSON fields keep their tokenizer in different option types. indexing stays null for
    // other types and for unindexed fields, so those rows compare nullopt.
    const morvane::TextFieldIndexing* indexing = nullptr;
    if (type.text_options() != nullptr) {
      indexing = type.text_options()->get_indexing_options();
      // Fast text is never normalized by an analyzer.
      EXPECT_FALSE(type.text_options()->get_fast_field_tokenizer_name().has_value());
    }
    if (type.json_object_options() != nullptr) {
      indexing = type.json_object_options()->get_text_indexing_options();
    }
    EXPECT_EQ(indexing ? std::optional<std::string>(indexing->tokenizer()) : std::nullopt,
              row.expected.tokenizer);
    // Any type with numeric options must not coerce values.
    if (const morvane::NumericOptions* numeric = type.numeric_options()) {
      EXPECT_FALSE(numeric->should_coerce());
    }
    // Compared as parsed JSON, so key order does not matter. For the raw-text row the expected
    // value is [{"name":"t","type":"str","stored":true,"indexed":true,"fast":false}].
    json rendered = schema_fields_to_json(*schema);
    EXPECT_EQ(rendered, json::parse(std::string(R"([{"name":")") + row.definition.name +
                                    R"(","type":")" + row.expected.type_name +
                                    R"(","stored":)" + (row.expected.stored ? "true" : "false") +
                                    R"(,"indexed":)" + (row.expected.indexed ? "true" : "false") +
                                    R"(,"fast":)" + (row.expected.fast ? "true" : "false") + "}]"));
  }
}

// Every type with every flag combination: the rendered schema gives back
// the declared flags and type, fields numbered in array order.
TEST(SchemaDefinitionTest, RoundTripsEveryTypeAndFlagCombination) {
  // Ten types, each with 8 flag masks, give 80 fields in one schema.
  const FieldType types[] = {FieldType::Text, FieldType::Str,   FieldType::U64,  FieldType::I64,
                             FieldType::F64,  FieldType::Date,  FieldType::Bytes, FieldType::Json,
                             FieldType::Bool, FieldType::Ip};
  SchemaDefinition definition;
  for (FieldType type : types) {
    // Bit 0 is stored, bit 1 indexed, bit 2 fast. For example, flags 5 gives a stored, fast,
    // unindexed field named "u645" for U64.
    for (int flags = 0; flags < 8; ++flags) {
      definition.fields.push_back(field(std::string(field_type_tag(type)) + std::to_string(flags),
                                        type, flags & 1, flags & 2, flags & 4));
    }
  }
  auto schema = build_schema(definition);
  ASSERT_TRUE(schema.has_value()) << schema.error().to_string();
  json rendered = schema_fields_to_json(*schema);
  ASSERT_EQ(rendered.size(), definition.fields.size());
  for (size_t i = 0; i < definition.fields.size(); ++i) {
    const FieldDefinition& declared = definition.fields[i];
    SCOPED_TRACE(declared.name);
    // Field ids follow push order: type index × 8 + flags, so "i643" (I64, the fourth type) is
    // field 27.
    EXPECT_EQ(schema->get_field(declared.name).value().field_id(), i);
    EXPECT_EQ(rendered[i]["name"], declared.name);
    EXPECT_EQ(rendered[i]["stored"], declared.stored);
    EXPECT_EQ(rendered[i]["indexed"], declared.indexed);
    EXPECT_EQ(rendered[i]["fast"], declared.fast);
    // Text and str differ only while indexed; a non-indexed str is text.
    std::string expected_type(field_type_tag(declared.type));
    // For example, "str5" is not indexed, so it is expected to render as "text", as the
    // BuildsEngineFields row for an unindexed str also shows.
    if (declared.type == FieldType::Str && !declared.indexed) expected_type = "text";
    EXPECT_EQ(rendered[i]["type"], expected_type);
    // The rendered entry decodes back into the same definition.
    json again = rendered[i];
    again["type"] = expected_type;
    // The rendered object has no tokenizer member, so decoding falls back to the default. Only the
    // flags are compared, because the type may read back differently from the declared one.
    auto decoded = decode_field_definition(again);
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    EXPECT_EQ(decoded->stored, declared.stored);
    EXPECT_EQ(decoded->indexed, declared.indexed);
    EXPECT_EQ(decoded->fast, declared.fast);
  }
}

TEST(SchemaDefinitionTest, RefusedFieldNamesFailTheBuildWithAnIoError) {
  struct Row {
    const char* name;
    std::vector<FieldDefinition> fields;
    const char* refused;
  };
  // The leading-dash row shows that a valid earlier field does not save the build. "a-b" shows
  // that only a leading dash is refused, and its second copy fails as a repeat, as a repeat with a
  // different type does.
  const Row rows[] = {
      {"empty name", {field("", FieldType::Text)},
       "field `` refused: a field name must not be empty or begin with '-'"},
      {"leading dash", {field("ok", FieldType::U64), field("-x", FieldType::U64)},
       "field `-x` refused: a field name must not be empty or begin with '-'"},
      {"dash inside is fine, repeat is not",
       {field("a-b", FieldType::Json), field("a-b", FieldType::Json)},
       "field `a-b` refused: Field already exists in schema a-b"},
      {"repeated name", {field("a", FieldType::Text), field("a", FieldType::I64)},
       "field `a` refused: Field already exists in schema a"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto schema = build_schema(SchemaDefinition{row.fields});
    ASSERT_FALSE(schema.has_value());
    // -32603 is the JSON-RPC internal-error code carried by the Io error.
    EXPECT_EQ(schema.error().code(), -32603);
    const std::string message = schema.error().to_string();
    // rfind with position 0 returns 0 only when the message begins with this prefix.
    EXPECT_EQ(message.rfind("IO error: database creation failed: ", 0), 0u) << message;
    EXPECT_NE(message.find(row.refused), std::string::npos) << message;
  }
}

// Zero fields is accepted and renders as an empty array, not null.
TEST(SchemaDefinitionTest, EmptyDefinitionBuildsAnEmptySchema) {
  auto schema = build_schema(SchemaDefinition{});
  ASSERT_TRUE(schema.has_value());
  EXPECT_EQ(schema->num_fields(), 0u);
  EXPECT_EQ(schema_fields_to_json(*schema), json::array());
}

// Built directly with the engine's SchemaBuilder, because decoding rejects the tag "facet".
TEST(SchemaDefinitionTest, FacetFieldsRenderAsFacet) {
  morvane::SchemaBuilder builder;
  ASSERT_TRUE(builder.add_facet_field("cat", morvane::FacetOptions()).has_value());
  morvane::Schema schema = std::move(builder).build().value();
  EXPECT_EQ(schema_fields_to_json(schema)[0]["type"], "facet");
}

}  // namespace
}  // namespace vesk
