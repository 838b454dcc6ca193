/*
 * Tests decode_query_definition and to_morvane_query against a small index of five documents. The
 * index is built once through the service's own schema decoding and document conversion.
 * SearchFixture turns a JSON query into an engine query, runs it with both a top-docs collector
 * and a count collector, and maps each hit back to its stored "id". Table-driven tests then
 * compare the documents found, the translation error codes and messages, the decoding error texts,
 * the nesting limit, whitespace splitting and lower-casing, and stored documents read back through
 * doc_to_json.
 */
#include "vesk_indexer/query/query_definition.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "morvane/collector/count.h"
#include "morvane/collector/search.h"
#include "morvane/collector/top_docs.h"
#include "morvane/directory/ram_directory.h"
#include "morvane/index/index.h"
#include "morvane/indexer/publish.h"
#include "morvane/query/boolean_query.h"
#include "morvane/query/boost_query.h"
#include "morvane/query/phrase_query.h"
#include "morvane/query/term_query.h"
#include "morvane/reader/index_reader.h"
#include "vesk_indexer/document/document_conversion.h"
#include "vesk_indexer/query/query_text.h"
#include "vesk_indexer/schema/schema_definition.h"

namespace vesk {
namespace {

using nlohmann::json;

// Covers every field type the tests need. "secret" is indexed text that is not stored, so term
// queries find it but doc_to_json leaves it out. "id" is the fast u64 field used by the range
// rows.
const char* const SCHEMA = R"({"fields":[
    {"name":"id","type":"u64","fast":true},
    {"name":"title","type":"text"},
    {"name":"tag","type":"str"},
    {"name":"count","type":"i64"},
    {"name":"price","type":"f64"},
    {"name":"flag","type":"bool"},
    {"name":"when","type":"date"},
    {"name":"meta","type":"json"},
    {"name":"blob","type":"bytes"},
    {"name":"secret","type":"text","stored":false}]})";

// Each document's id equals its position. Document 4 has no count, price or flag, so range and
// term rows on those fields never find it. The tags "Red Apple" and "red apple" differ only in
// case, which shows that str terms are compared raw.
const char* const DOCUMENTS[] = {
    R"({"id":0,"title":"Hello World","tag":"Red Apple","count":-5,"price":1.5,"flag":true,
        "when":"2024-01-15T10:30:00+02:00","meta":{"k":"v"},"secret":"hidden"})",
    R"({"id":1,"title":"hello there","tag":"green","count":10,"price":2,"flag":false})",
    R"({"id":2,"title":"World peace","tag":"Red Apple","count":0,"price":3.0,"flag":true})",
    R"({"id":3,"title":"Ünïcode ÉCOLE","tag":"blue","count":7,"price":-1.25,"flag":false})",
    R"({"id":4,"title":"nothing here","tag":"red apple","blob":"AAE="})",
};

// A small index built from the documents above through the service's own
// schema and document conversion, one segment, read through a reader.
class SearchFixture {
 public:
  // Builds the index in order: the schema from SCHEMA, a RAM index, one add operation per
  // document, one segment, publication, and finally a reader. Failures are recorded with EXPECT
  // and construction carries on.
  SearchFixture() {
    morvane::Schema schema =
        build_schema(decode_schema_definition(json::parse(SCHEMA)).value()).value();
    index_ = morvane::IndexBuilder()
                 .schema(schema)
                 .create(std::make_unique<morvane::RamDirectory>())
                 .value();
    std::vector<morvane::indexer::AddOperation> operations;
    // Pre-incremented, so the five documents get opstamps 1 to 5 and publish_segments receives 5.
    morvane::Opstamp opstamp = 0;
    for (const char* text : DOCUMENTS) {
      auto document = json_to_document(json::parse(text), schema);
      EXPECT_TRUE(document.has_value()) << document.error().to_string();
      operations.push_back({++opstamp, std::move(document).value()});
    }
    // All five documents go into a single segment.
    auto meta = morvane::indexer::write_segment(*index_, operations);
    EXPECT_TRUE(meta.has_value()) << meta.error().to_string();
    auto published = morvane::indexer::publish_segments(*index_, {*meta}, opstamp);
    EXPECT_TRUE(published.has_value()) << published.error().to_string();
    auto reader = morvane::open_reader(*index_);
    EXPECT_TRUE(reader.has_value()) << reader.error().to_string();
    reader_.emplace(std::move(reader).value());
  }

  const morvane::Schema& schema() const { return index_->schema(); }
  // Each call returns a new Searcher over the same reader.
  morvane::Searcher searcher() const { return reader_->searcher(); }

  // The translated query of `definition`, or the failure.
  morvane::Result<std::unique_ptr<morvane::query::Query>, AppError> translate(
      const json& definition) const {
    // Every caller here expects decoding to succeed, so a decode error counts as a test failure.
    // Only the translation result is handed back, which lets error tests inspect it.
    auto decoded = decode_query_definition(definition);
    EXPECT_TRUE(decoded.has_value()) << decoded.error();
    return to_morvane_query(*decoded, schema());
  }

  // The ids of the documents `definition` finds, best first, with scores;
  // checks that the count collector agrees.
  std::vector<std::pair<float, uint64_t>> run(const json& definition) const {
    auto query = translate(definition);
    EXPECT_TRUE(query.has_value()) << query.error().to_string();
    // On a translation failure this returns no hits, so ids() then compares an empty set against
    // the row.
    if (!query) return {};
    morvane::Searcher s = searcher();
    // The limit of 100 is above the five documents, so every hit is returned in score order.
    auto top = s.search(**query, morvane::collector::TopDocs::with_limit(100));
    EXPECT_TRUE(top.has_value()) << top.error().to_string();
    // The count collector runs the same query, and it must agree with the number of top docs
    // collected.
    auto count = s.search(**query, morvane::collector::Count());
    EXPECT_TRUE(count.has_value());
    std::vector<std::pair<float, uint64_t>> hits;
    for (const auto& [score, address] : *top) {
      // Turns the document address into its stored "id" through doc_to_json, the same path the
      // service uses.
      json doc = doc_to_json(s.doc(address).value(), schema());
      hits.emplace_back(score, doc["id"].get<uint64_t>());
    }
    EXPECT_EQ(*count, hits.size());
    return hits;
  }

  // Drops scores and order; a set compares equal to the rows' expected ids whatever the ranking.
  std::set<uint64_t> ids(const json& definition) const {
    std::set<uint64_t> out;
    for (const auto& hit : run(definition)) out.insert(hit.second);
    return out;
  }

 private:
  // Held in optionals so the constructor body can fill them after the schema is built; reader_ is
  // set last.
  std::optional<morvane::Index> index_;
  std::optional<morvane::IndexReader> reader_;
};

SearchFixture& fixture() {
  // Created on first use and never deleted, so every test shares one index and its destructor
  // never runs.
  static SearchFixture* f = new SearchFixture();
  return *f;
}

TEST(QueryTranslationTest, TranslatedQueriesFindTheRightDocuments) {
  struct Row {
    const char* name;
    const char* query;
    std::set<uint64_t> expected;
  };
  // Worked rows: "match two words" becomes hello OR world and finds documents 0, 1 and 2. In
  // "range inclusive bound wins", gt 0 and gte 3 are both lower bounds, and the result {3,4} shows
  // gte 3 decides. gte 7 with lt 7 finds nothing. A blank match finds every document, while a
  // boolean with no clauses finds none.
  const Row rows[] = {
      {"all", R"({"type":"all"})", {0, 1, 2, 3, 4}},
      {"match two words", R"({"type":"match","field":"title","value":"Hello World"})", {0, 1, 2}},
      {"match is lower-cased", R"({"type":"match","field":"title","value":"HELLO"})", {0, 1}},
      {"match unicode lower-casing", R"({"type":"match","field":"title","value":"ÉCOLE"})", {3}},
      {"match splits on unicode space",
       "{\"type\":\"match\",\"field\":\"title\",\"value\":\"hello\u3000peace\"}", {0, 1, 2}},
      {"blank match is all", R"({"type":"match","field":"title","value":" \t\n "})",
       {0, 1, 2, 3, 4}},
      {"match with boost", R"({"type":"match","field":"title","value":"peace","boost":3})", {2}},
      {"match is not analyzed", R"({"type":"match","field":"title","value":"hello,"})", {}},
      {"term is verbatim", R"({"type":"term","field":"title","value":"Hello"})", {}},
      {"term lower-case", R"({"type":"term","field":"title","value":"hello"})", {0, 1}},
      {"term raw str", R"({"type":"term","field":"tag","value":"Red Apple"})", {0, 2}},
      {"term raw str case", R"({"type":"term","field":"tag","value":"red apple"})", {4}},
      {"term u64", R"({"type":"term","field":"id","value":3})", {3}},
      {"term i64 negative", R"({"type":"term","field":"count","value":-5})", {0}},
      {"term i64 positive", R"({"type":"term","field":"count","value":10})", {1}},
      {"term f64 from integer", R"({"type":"term","field":"price","value":2})", {1}},
      {"term f64 fraction", R"({"type":"term","field":"price","value":-1.25})", {3}},
      {"term bool", R"({"type":"term","field":"flag","value":true})", {0, 2}},
      {"term unstored field still indexed", R"({"type":"term","field":"secret","value":"hidden"})",
       {0}},
      {"single-word phrase", R"({"type":"phrase","field":"title","value":" WORLD "})", {0, 2}},
      {"phrase of two words", R"({"type":"phrase","field":"title","value":"Hello  WORLD"})", {0}},
      {"phrase words in order only", R"({"type":"phrase","field":"title","value":"world hello"})",
       {}},
      {"phrase slop does not loosen the match",
       R"({"type":"phrase","field":"title","value":"world hello","slop":5})", {}},
      {"phrase of three words", R"({"type":"phrase","field":"title","value":"hello world peace"})",
       {}},
      {"boolean must and must_not", R"({"type":"boolean",
         "must":[{"type":"match","field":"title","value":"hello"}],
         "must_not":[{"type":"match","field":"title","value":"world"}]})",
       {1}},
      {"boolean should", R"({"type":"boolean","should":[
         {"type":"term","field":"id","value":1},{"type":"term","field":"id","value":3}]})",
       {1, 3}},
      {"boolean should is optional beside must", R"({"type":"boolean",
         "must":[{"type":"match","field":"title","value":"world"}],
         "should":[{"type":"term","field":"id","value":4}]})",
       {0, 2}},
      {"nested boolean", R"({"type":"boolean","must":[{"type":"boolean","should":[
         {"type":"term","field":"flag","value":false},{"type":"term","field":"id","value":0}]}],
         "must_not":[{"type":"term","field":"id","value":3}]})",
       {0, 1}},
      {"empty boolean matches nothing", R"({"type":"boolean"})", {}},
      {"boost", R"({"type":"boost","boost":2.5,"query":{"type":"term","field":"id","value":2}})",
       {2}},
      {"fuzzy distance 1", R"({"type":"fuzzy","field":"title","value":"helo"})", {0, 1}},
      {"fuzzy is lower-cased", R"({"type":"fuzzy","field":"title","value":"WROLD","distance":2})",
       {0, 2}},
      {"fuzzy swap costs two without prefix",
       R"({"type":"fuzzy","field":"title","value":"wrold","distance":1})", {}},
      {"fuzzy swap costs one with prefix",
       R"({"type":"fuzzy","field":"title","value":"wrold","distance":1,"prefix":true})", {0, 2}},
      {"fuzzy prefix still needs the whole term",
       R"({"type":"fuzzy","field":"title","value":"hel","distance":1,"prefix":true})", {}},
      {"fuzzy distance 0", R"({"type":"fuzzy","field":"title","value":"peace","distance":0})",
       {2}},
      {"regex", R"({"type":"regex","field":"title","value":"hel+o"})", {0, 1}},
      {"regex on raw str", R"({"type":"regex","field":"tag","value":"Red.Apple"})", {0, 2}},
      {"prefix", R"({"type":"prefix","field":"title","value":"wor"})", {0, 2}},
      {"prefix is not lower-cased", R"({"type":"prefix","field":"title","value":"Wor"})", {}},
      {"prefix on raw str", R"({"type":"prefix","field":"tag","value":"Red "})", {0, 2}},
      {"prefix escapes the full stop", R"({"type":"prefix","field":"tag","value":"Red.A"})", {}},
      {"range u64 fast", R"({"type":"range","field":"id","gte":1,"lt":3})", {1, 2}},
      {"range inclusive bound wins", R"({"type":"range","field":"id","gt":0,"gte":3})", {3, 4}},
      {"range exclusive bounds", R"({"type":"range","field":"id","gt":1,"lt":3})", {2}},
      {"range only upper", R"({"type":"range","field":"id","lte":1})", {0, 1}},
      {"range i64", R"({"type":"range","field":"count","lt":1})", {0, 2}},
      {"range i64 equal bounds", R"({"type":"range","field":"count","gte":7,"lt":7})", {}},
      {"range f64 with integer bound", R"({"type":"range","field":"price","gte":1.5,"lte":2})",
       {0, 1}},
      {"range f64 negative", R"({"type":"range","field":"price","gt":-2,"lt":0})", {3}},
  };
  for (const Row& row : rows) {
    // Tags any failure inside the loop with the row's name.
    SCOPED_TRACE(row.name);
    EXPECT_EQ(fixture().ids(json::parse(row.query)), row.expected);
  }
}

// Pairs hits by index, so it relies on each run returning documents 0 and 1 in the same order.
// Match.boost 2 doubles each score and a Boost wrapper of 0.5 halves it.
TEST(QueryTranslationTest, BoostsMultiplyScores) {
  const auto plain = fixture().run(json::parse(R"({"type":"match","field":"title","value":"hello"})"));
  const auto boosted =
      fixture().run(json::parse(R"({"type":"match","field":"title","value":"hello","boost":2})"));
  const auto wrapped = fixture().run(json::parse(
      R"({"type":"boost","boost":0.5,"query":{"type":"match","field":"title","value":"hello"}})"));
  // "hello" occurs only in the titles of documents 0 and 1, so each run must return exactly two
  // hits.
  ASSERT_EQ(plain.size(), 2u);
  ASSERT_EQ(boosted.size(), 2u);
  ASSERT_EQ(wrapped.size(), 2u);
  for (size_t i = 0; i < plain.size(); ++i) {
    EXPECT_GT(plain[i].first, 0.0f);
    EXPECT_FLOAT_EQ(boosted[i].first, 2 * plain[i].first);
    EXPECT_FLOAT_EQ(wrapped[i].first, 0.5f * plain[i].first);
  }
}

TEST(QueryTranslationTest, ShapesOfTranslatedQueries) {
  // Repeated words give repeated optional clauses on lower-cased terms.
  auto query = fixture().translate(
      json::parse(R"({"type":"match","field":"title","value":"A b  A"})"));
  ASSERT_TRUE(query.has_value());
  const auto* boolean = dynamic_cast<const morvane::query::BooleanQuery*>(query->get());
  ASSERT_NE(boolean, nullptr);
  ASSERT_EQ(boolean->clauses().size(), 3u);
  const morvane::Field title = fixture().schema().get_field("title").value();
  const char* const words[] = {"a", "b", "a"};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(boolean->clauses()[i].first, morvane::query::Occur::Should);
    const auto* term = dynamic_cast<const morvane::query::TermQuery*>(
        boolean->clauses()[i].second.get());
    ASSERT_NE(term, nullptr);
    EXPECT_EQ(term->term(), morvane::Term::from_field_text(title, words[i]));
    // Match clauses ask for term frequencies (WithFreqs), whereas a term query, checked below,
    // asks only for Basic.
    EXPECT_EQ(term->option(), morvane::IndexRecordOption::WithFreqs);
  }
  // Term queries read document ids only and keep the value as given.
  auto term_query =
      fixture().translate(json::parse(R"({"type":"term","field":"title","value":"MiXed"})"));
  ASSERT_TRUE(term_query.has_value());
  const auto* term = dynamic_cast<const morvane::query::TermQuery*>(term_query->get());
  ASSERT_NE(term, nullptr);
  EXPECT_EQ(term->term(), morvane::Term::from_field_text(title, "MiXed"));
  EXPECT_EQ(term->option(), morvane::IndexRecordOption::Basic);
  // Boolean clauses come in the order must, should, must_not.
  auto ordered = fixture().translate(json::parse(R"({"type":"boolean",
      "must_not":[{"type":"all"}],"should":[{"type":"all"}],"must":[{"type":"all"}]})"));
  ASSERT_TRUE(ordered.has_value());
  boolean = dynamic_cast<const morvane::query::BooleanQuery*>(ordered->get());
  ASSERT_NE(boolean, nullptr);
  ASSERT_EQ(boolean->clauses().size(), 3u);
  EXPECT_EQ(boolean->clauses()[0].first, morvane::query::Occur::Must);
  EXPECT_EQ(boolean->clauses()[1].first, morvane::query::Occur::Should);
  EXPECT_EQ(boolean->clauses()[2].first, morvane::query::Occur::MustNot);
}

TEST(QueryTranslationTest, PhraseOfSeveralWords) {
  // Lower-cased words at offsets 0, 1, 2, ... with slop 0, whatever the
  // request's slop.
  auto query = fixture().translate(
      json::parse(R"({"type":"phrase","field":"title","value":" Big\tcat  BIG ","slop":4})"));
  ASSERT_TRUE(query.has_value());
  const auto* phrase = dynamic_cast<const morvane::query::PhraseQuery*>(query->get());
  ASSERT_NE(phrase, nullptr);
  const morvane::Field title = fixture().schema().get_field("title").value();
  const std::vector<std::pair<uint32_t, morvane::Term>> expected = {
      {0, morvane::Term::from_field_text(title, "big")},
      {1, morvane::Term::from_field_text(title, "cat")},
      {2, morvane::Term::from_field_text(title, "big")}};
  EXPECT_EQ(phrase->phrase_terms(), expected);
  EXPECT_EQ(phrase->slop(), 0u);
  // A field indexed without positions: the engine refuses the phrase when
  // the search runs.
  auto on_tag =
      fixture().translate(json::parse(R"({"type":"phrase","field":"tag","value":"red apple"})"));
  ASSERT_TRUE(on_tag.has_value());
  auto searched = fixture().searcher().search(**on_tag, morvane::collector::Count());
  ASSERT_FALSE(searched.has_value());
  EXPECT_EQ(AppError(searched.error()).to_string(),
            AppError(morvane::MorvaneError(morvane::MorvaneError::SchemaError{
                         "Applied phrase query on field \"tag\", which does not have positions "
                         "indexed"}))
                .to_string());
}

// A distance of 3 fits in a u8, so decoding and translation both accept it and only the engine
// refuses it at search time.
TEST(QueryTranslationTest, FuzzyDistanceAboveTwoFailsWhenTheSearchRuns) {
  auto query = fixture().translate(
      json::parse(R"({"type":"fuzzy","field":"title","value":"hello","distance":3})"));
  ASSERT_TRUE(query.has_value()) << query.error().to_string();
  auto count = fixture().searcher().search(**query, morvane::collector::Count());
  ASSERT_FALSE(count.has_value());
  EXPECT_EQ(AppError(count.error()).to_string(),
            "Index error: An invalid argument was passed: 'Levenshtein distance of 3 is not "
            "allowed. Choose a value less than 3'");
}

TEST(QueryTranslationTest, TranslationErrors) {
  struct Row {
    const char* name;
    const char* query;
    int32_t code;
    const char* message;
  };
  // The codes are -32007 for an unknown field, -32005 for an invalid query and -32603 for an
  // engine index error. In "boolean first failure wins", must is translated before should, so the
  // bad value in must is reported even though should's unknown field comes first in the JSON.
  // "term i64 2^63" is one past the largest i64.
  const Row rows[] = {
      {"match unknown field", R"({"type":"match","field":"nope","value":"x"})", -32007,
       "Field not found: nope"},
      {"term unknown field", R"({"type":"term","field":"nope","value":"x"})", -32007,
       "Field not found: nope"},
      {"term text with number", R"({"type":"term","field":"title","value":5})", -32005,
       "Invalid query: Expected string value"},
      {"term u64 negative", R"({"type":"term","field":"id","value":-1})", -32005,
       "Invalid query: Expected unsigned integer value"},
      {"term u64 fraction", R"({"type":"term","field":"id","value":1.5})", -32005,
       "Invalid query: Expected unsigned integer value"},
      {"term u64 string", R"({"type":"term","field":"id","value":"1"})", -32005,
       "Invalid query: Expected unsigned integer value"},
      {"term i64 2^63", R"({"type":"term","field":"count","value":9223372036854775808})", -32005,
       "Invalid query: Expected integer value"},
      {"term f64 string", R"({"type":"term","field":"price","value":"1"})", -32005,
       "Invalid query: Expected floating point value"},
      {"term bool number", R"({"type":"term","field":"flag","value":1})", -32005,
       "Invalid query: Expected boolean value"},
      {"term date", R"({"type":"term","field":"when","value":"2024-01-15T10:30:00Z"})", -32005,
       "Invalid query: Unsupported field type for term query: when"},
      {"term json", R"({"type":"term","field":"meta","value":"v"})", -32005,
       "Invalid query: Unsupported field type for term query: meta"},
      {"term bytes", R"({"type":"term","field":"blob","value":"AAE="})", -32005,
       "Invalid query: Unsupported field type for term query: blob"},
      {"blank phrase", R"({"type":"phrase","field":"title","value":"  "})", -32005,
       "Invalid query: Phrase query requires at least one term"},
      {"phrase unknown field", R"({"type":"phrase","field":"nope","value":"a b"})", -32007,
       "Field not found: nope"},
      {"fuzzy unknown field", R"({"type":"fuzzy","field":"nope","value":"x"})", -32007,
       "Field not found: nope"},
      {"range unknown field", R"({"type":"range","field":"nope","gt":1})", -32007,
       "Field not found: nope"},
      {"range on text", R"({"type":"range","field":"title","gt":1})", -32005,
       "Invalid query: Range query not supported for field: title"},
      {"range on date", R"({"type":"range","field":"when","gt":1})", -32005,
       "Invalid query: Range query not supported for field: when"},
      {"range u64 negative bound", R"({"type":"range","field":"id","gte":-1})", -32005,
       "Invalid query: Expected unsigned integer value"},
      {"range i64 fraction bound", R"({"type":"range","field":"count","lt":1.5})", -32005,
       "Invalid query: Expected integer value"},
      {"range f64 string bound", R"({"type":"range","field":"price","lte":"x"})", -32005,
       "Invalid query: Expected floating point value"},
      {"range bad lower bound before bad upper", R"({"type":"range","field":"id","gt":-1,"lt":-2})",
       -32005, "Invalid query: Expected unsigned integer value"},
      {"regex unknown field", R"({"type":"regex","field":"nope","value":"a.*"})", -32007,
       "Field not found: nope"},
      {"regex unbalanced", R"({"type":"regex","field":"title","value":"(ab"})", -32603,
       "Index error: An invalid argument was passed: 'regex parse error: unclosed group at offset 0'"},
      {"prefix unknown field", R"({"type":"prefix","field":"nope","value":"a"})", -32007,
       "Field not found: nope"},
      {"boolean second should unknown", R"({"type":"boolean","should":[
         {"type":"term","field":"id","value":1},{"type":"term","field":"nope","value":1}]})",
       -32007, "Field not found: nope"},
      {"boolean first failure wins", R"({"type":"boolean",
         "should":[{"type":"term","field":"nope","value":1}],
         "must":[{"type":"term","field":"id","value":"x"}]})",
       -32005, "Invalid query: Expected unsigned integer value"},
      {"boost inner failure", R"({"type":"boost","boost":2,
         "query":{"type":"match","field":"nope","value":"x"}})",
       -32007, "Field not found: nope"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto query = fixture().translate(json::parse(row.query));
    ASSERT_FALSE(query.has_value());
    EXPECT_EQ(query.error().code(), row.code);
    EXPECT_EQ(query.error().to_string(), row.message);
  }
}

TEST(QueryDefinitionTest, DecodingErrors) {
  struct Row {
    const char* name;
    const char* input;
    const char* error;
  };
  // "fuzzy distance null" fails, whereas a null phrase slop is accepted as absent. "boolean bad
  // clause" fails on its second clause, which uses "kind" instead of "type".
  const Row rows[] = {
      {"not an object", R"([1])", "invalid type: sequence, expected internally tagged enum QueryDefinition"},
      {"missing type", R"({"field":"a"})", "missing field `type`"},
      {"type not a string", R"({"type":5})", "invalid type: integer `5`, expected a string"},
      {"unknown tag", R"({"type":"wildcard"})",
       "unknown variant `wildcard`, expected one of `all`, `match`, `term`, `phrase`, `fuzzy`, "
       "`range`, `regex`, `prefix`, `boolean`, `boost`"},
      {"match without field", R"({"type":"match","value":"x"})", "missing field `field`"},
      {"match without value", R"({"type":"match","field":"a"})", "missing field `value`"},
      {"match value number", R"({"type":"match","field":"a","value":1})",
       "invalid type: integer `1`, expected a string"},
      {"match boost string", R"({"type":"match","field":"a","value":"x","boost":"2"})",
       "invalid type: string \"2\", expected f32"},
      {"term without value", R"({"type":"term","field":"a"})", "missing field `value`"},
      {"range without bounds", R"({"type":"range","field":"a"})",
       "range needs at least one of gt, gte, lt, lte"},
      {"range with null bounds only", R"({"type":"range","field":"a","gt":null,"lte":null})",
       "range needs at least one of gt, gte, lt, lte"},
      {"phrase negative slop", R"({"type":"phrase","field":"a","value":"x","slop":-1})",
       "invalid value: integer `-1`, expected u32"},
      {"phrase fractional slop", R"({"type":"phrase","field":"a","value":"x","slop":1.5})",
       "invalid type: floating point `1.5`, expected u32"},
      {"fuzzy distance too big", R"({"type":"fuzzy","field":"a","value":"x","distance":256})",
       "invalid value: integer `256`, expected u8"},
      {"fuzzy distance null", R"({"type":"fuzzy","field":"a","value":"x","distance":null})",
       "invalid type: null, expected u8"},
      {"fuzzy prefix string", R"({"type":"fuzzy","field":"a","value":"x","prefix":"yes"})",
       "invalid type: string \"yes\", expected a boolean"},
      {"boolean must not a list", R"({"type":"boolean","must":{}})",
       "invalid type: map, expected a sequence"},
      {"boolean bad clause", R"({"type":"boolean","should":[{"type":"all"},{"kind":"all"}]})",
       "missing field `type`"},
      {"boost without query", R"({"type":"boost","boost":2})", "missing field `query`"},
      {"boost without factor", R"({"type":"boost","query":{"type":"all"}})",
       "missing field `boost`"},
      {"boost bad inner", R"({"type":"boost","boost":2,"query":{"type":"x"}})",
       "unknown variant `x`, expected one of `all`, `match`, `term`, `phrase`, `fuzzy`, "
       "`range`, `regex`, `prefix`, `boolean`, `boost`"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto decoded = decode_query_definition(json::parse(row.input));
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error(), row.error);
  }
}

TEST(QueryDefinitionTest, DecodesMembersAndDefaults) {
  auto fuzzy = decode_query_definition(
      json::parse(R"({"type":"fuzzy","field":"a","value":"x","extra":[1]})"));
  ASSERT_TRUE(fuzzy.has_value());
  const auto& f = std::get<query_definition::Fuzzy>(fuzzy->v);
  EXPECT_EQ(f.field, "a");
  EXPECT_EQ(f.distance, 1);
  EXPECT_FALSE(f.prefix);

  auto range = decode_query_definition(
      json::parse(R"({"type":"range","field":"n","gt":1,"lte":null,"lt":9.5})"));
  ASSERT_TRUE(range.has_value());
  const auto& r = std::get<query_definition::Range>(range->v);
  EXPECT_EQ(r.gt, json(1));
  EXPECT_FALSE(r.gte.has_value());
  EXPECT_FALSE(r.lte.has_value());
  EXPECT_EQ(r.lt, json(9.5));

  auto phrase = decode_query_definition(
      json::parse(R"({"type":"phrase","field":"a","value":"x y","slop":4})"));
  ASSERT_TRUE(phrase.has_value());
  EXPECT_EQ(std::get<query_definition::Phrase>(phrase->v).slop, 4u);

  auto match = decode_query_definition(
      json::parse(R"({"type":"match","field":"a","value":"x","boost":null})"));
  ASSERT_TRUE(match.has_value());
  EXPECT_FALSE(std::get<query_definition::Match>(match->v).boost.has_value());
}

// A chain of `depth` levels: boosts, or booleans with one must clause.
json nested(size_t depth, bool boolean) {
  // The innermost term on id 2 is level 1, and each loop pass wraps it in one more level. So depth
  // n gives n levels, and depth 1 is the bare term.
  json query = {{"type", "term"}, {"field", "id"}, {"value", 2}};
  for (size_t i = 1; i < depth; ++i) {
    query = boolean ? json{{"type", "boolean"}, {"must", json::array({std::move(query)})}}
                    : json{{"type", "boost"}, {"boost", 1.0}, {"query", std::move(query)}};
  }
  return query;
}

TEST(QueryDefinitionTest, NestingIsLimited) {
  struct Row {
    const char* name;
    size_t depth;
    bool boolean;
    bool accepted;
  };
  // MAX_QUERY_DEPTH levels pass and one more fails. The 100000-level chains get the same message,
  // because decoding stops as soon as it reaches level 65.
  const Row rows[] = {
      {"boosts at the limit", MAX_QUERY_DEPTH, false, true},
      {"booleans at the limit", MAX_QUERY_DEPTH, true, true},
      {"boosts one beyond", MAX_QUERY_DEPTH + 1, false, false},
      {"booleans one beyond", MAX_QUERY_DEPTH + 1, true, false},
      {"boosts far beyond", 100000, false, false},
      {"booleans far beyond", 100000, true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const json definition = nested(row.depth, row.boolean);
    auto decoded = decode_query_definition(definition);
    if (!row.accepted) {
      ASSERT_FALSE(decoded.has_value());
      EXPECT_EQ(decoded.error(), "query nested deeper than 64 levels");
      continue;
    }
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    // The deepest accepted tree translates and runs.
    EXPECT_EQ(fixture().ids(definition), std::set<uint64_t>{2});
  }
}

TEST(QueryTextTest, SplitsOnUnicodeWhiteSpace) {
  struct Row {
    const char* name;
    std::string text;
    std::vector<std::string> words;
  };
  // Splitting uses Unicode white space, including U+00A0, U+3000, U+2028 and U+0085. Zero-width
  // space U+200B is not white space and stays inside the word.
  const Row rows[] = {
      {"empty", "", {}},
      {"blanks only", " \t\n\v\f\r ", {}},
      {"ascii", "  a bc\td ", {"a", "bc", "d"}},
      {"no-break and ideographic spaces", "a\u00A0b\u3000c\u2028d\u0085e", {"a", "b", "c", "d", "e"}},
      {"en quad to hair space", "a\u2000b\u200Ac\u202Fd\u205Fe\u1680f", {"a", "b", "c", "d", "e", "f"}},
      {"zero-width space is not white space", "a\u200Bb", {"a\u200Bb"}},
      {"other multi-byte letters kept", "é\u00A0ü", {"é", "ü"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> words;
    for (std::string_view w : split_whitespace(row.text)) words.emplace_back(w);
    EXPECT_EQ(words, row.words);
  }
  // Lower-casing can change the length of the text: İ becomes i followed by combining dot U+0307.
  EXPECT_EQ(lower_case_text("HeLLo ÉCOLE İ"), "hello école i\u0307");
}

// Stored documents come back through doc_to_json with their stored fields
// only, dates in the UTC form, numbers as their JSON kinds.
TEST(DocumentRoundTripTest, StoredDocumentsReadBackAsJson) {
  // Document 0's "when" was given as 10:30 at +02:00 and reads back as 8:30 UTC. "secret" is
  // missing because it is not stored.
  const morvane::Searcher searcher = fixture().searcher();
  auto top = searcher.search(
      *fixture().translate(json::parse(R"({"type":"term","field":"id","value":0})")).value(),
      morvane::collector::TopDocs::with_limit(1));
  ASSERT_TRUE(top.has_value());
  ASSERT_EQ(top->size(), 1u);
  json doc = doc_to_json(searcher.doc((*top)[0].second).value(), fixture().schema());
  EXPECT_EQ(doc, json::parse(R"({"id":0,"title":"Hello World","tag":"Red Apple","count":-5,
      "price":1.5,"flag":true,"when":"2024-01-15 8:30:00.0 +00:00:00","meta":{"k":"v"}})"));

  auto second = searcher.search(
      *fixture().translate(json::parse(R"({"type":"term","field":"id","value":1})")).value(),
      morvane::collector::TopDocs::with_limit(1));
  ASSERT_TRUE(second.has_value());
  ASSERT_EQ(second->size(), 1u);
  json doc1 = doc_to_json(searcher.doc((*second)[0].second).value(), fixture().schema());
  // An integer given for a float field reads back as a float.
  EXPECT_TRUE(doc1["price"].is_number_float());
  EXPECT_EQ(doc1["price"], 2.0);
}

// A 10 MB stored string goes through the document store and back unchanged.
TEST(DocumentRoundTripTest, TenMegabyteStoredStringReadsBack) {
  // "body" is stored but not indexed, so the document is found through the u64 field "n".
  morvane::Schema schema = build_schema(decode_schema_definition(json::parse(
      R"({"fields":[{"name":"body","type":"text","indexed":false},{"name":"n","type":"u64"}]})"))
                                            .value())
                               .value();
  morvane::Index index = morvane::IndexBuilder()
                             .schema(schema)
                             .create(std::make_unique<morvane::RamDirectory>())
                             .value();
  std::string big(10 * 1024 * 1024, 'x');
  // Changes every 997th byte so the string is not uniform; for example, i = 997 gives 997 % 26 =
  // 9, which is 'j'.
  for (size_t i = 0; i < big.size(); i += 997) big[i] = static_cast<char>('a' + i % 26);
  std::vector<morvane::indexer::AddOperation> operations;
  operations.push_back({1, json_to_document(json{{"body", big}, {"n", 1}}, schema).value()});
  // The second document has no body, so a correct term query on n = 1 must return exactly one hit.
  operations.push_back({2, json_to_document(json{{"n", 2}}, schema).value()});
  auto meta = morvane::indexer::write_segment(index, operations);
  ASSERT_TRUE(meta.has_value()) << meta.error().to_string();
  // Publishes with opstamp 2, the last one used by the operations above.
  ASSERT_TRUE(morvane::indexer::publish_segments(index, {*meta}, 2).has_value());
  auto reader = morvane::open_reader(index);
  ASSERT_TRUE(reader.has_value());
  const morvane::Searcher searcher = reader->searcher();
  auto query = to_morvane_query(
      decode_query_definition(json::parse(R"({"type":"term","field":"n","value":1})")).value(),
      schema);
  ASSERT_TRUE(query.has_value());
  auto top = searcher.search(**query, morvane::collector::TopDocs::with_limit(5));
  ASSERT_TRUE(top.has_value());
  ASSERT_EQ(top->size(), 1u);
  json doc = doc_to_json(searcher.doc((*top)[0].second).value(), schema);
  ASSERT_TRUE(doc["body"].is_string());
  // Comparing with == inside EXPECT_TRUE means a failure does not print both 10 MB strings, as
  // EXPECT_EQ would.
  EXPECT_TRUE(doc["body"].get_ref<const std::string&>() == big);
  EXPECT_EQ(doc["n"], 1);
}

}  // namespace
}  // namespace vesk
