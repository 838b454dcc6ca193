// End-to-end searches over segments written by the fixture: counts, BM25
// values computed by hand, ties, limit and offset, deletions, reload,
// explanations and the thread-pool executor.
#include <chrono>
#include <cmath>
#include <map>
#include <thread>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "morvane/collector/count.h"
#include "morvane/collector/search.h"
#include "morvane/collector/top_docs.h"
#include "morvane/query/term_query.h"
#include "morvane/reader/index_reader.h"
#include "morvane/reader/test_index.h"

namespace morvane {
namespace {

using collector::Count;
using collector::TopDocs;
using query::TermQuery;
using testing::TestDoc;
using testing::TestIndex;

// Splits space-separated text into tokens, the body of every fixture document. The tests write
// segments through TestIndex, publish them and open a reader. They then compare Count, TopDocs,
// TermQuery::count, explanations and stored documents with values worked out by hand. bm25()
// recomputes each score from its formula in the same float steps, so the scores can be compared
// closely. Most tests use a manual reader, so the set of segments stays fixed while they run.
std::vector<std::string> tokens(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    // Consecutive spaces give empty pieces that the end > start check drops, so "a  b" yields a
    // and b. When no space remains, end becomes the text size and the loop ends.
    size_t end = text.find(' ', start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) out.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// The title is empty and id defaults to 0; only the body is searched through this helper.
TestDoc doc(std::string_view body, uint64_t id = 0) { return TestDoc{tokens(body), {}, id}; }

IndexReader manual_reader(const Index& index) {
  // With the manual policy the reader changes its view only on reload(), so a test's searcher sees
  // exactly what it published.
  return IndexReaderBuilder(index).reload_policy(ReloadPolicy::Manual).try_into().value();
}

// The BM25 score written out from its definition, in the same single
// precision steps: idf from n and N, the length normalisation from the
// quantised length dl and the average length.
float bm25(uint64_t n, uint64_t big_n, uint32_t tf, uint32_t dl, float avgdl) {
  // idf = ln(1 + (N - n + 0.5) / (n + 0.5)); for n = 1 and N = 2 that is ln 2, about 0.693.
  const float idf = std::log(
      1.0f + (static_cast<float>(big_n - n) + 0.5f) / (static_cast<float>(n) + 0.5f));
  // 2.2 is k1 + 1 with k1 = 1.2.
  const float weight = idf * 2.2f;
  // This is k1 * (1 - b + b * dl / avgdl) with b = 0.75, so 1 - b is 0.25.
  const float norm = 1.2f * (0.25f + 0.75f * static_cast<float>(dl) / avgdl);
  const float tf_f = static_cast<float>(tf);
  return weight * (tf_f / (tf_f + norm));
}

// Joins n copies with single spaces; n = 0 gives an empty string.
std::string repeat(std::string_view token, size_t n) {
  std::string text;
  for (size_t i = 0; i < n; ++i) {
    if (i > 0) text += ' ';
    text += token;
  }
  return text;
}

TEST(SearchTest, CountsTerms) {
  TestIndex t;
  SegmentMeta s0 = t.write_segment({doc("a b"), doc("b c"), doc("a a a")});
  SegmentMeta s1 = t.write_segment({doc("c"), doc("a")});
  t.publish({s0, s1});
  IndexReader reader = manual_reader(t.index);
  Searcher searcher = reader.searcher();
  struct Row {
    std::string name;
    std::string term;
    size_t expected;
  };
  // Each row counts through the collector and through TermQuery::count, which must agree. "a" lies
  // in documents 0 and 2 of s0 and document 1 of s1, so it counts 3.
  for (const Row& row : std::vector<Row>{{"in both segments", "a", 3},
                                         {"in one segment", "b", 2},
                                         {"c", "c", 2},
                                         {"absent", "zzz", 0}}) {
    SCOPED_TRACE(row.name);
    TermQuery query(t.body_term(row.term), IndexRecordOption::Basic);
    EXPECT_EQ(searcher.search(query, Count()).value(), row.expected);
    EXPECT_EQ(query.count(searcher).value(), row.expected);
  }
  EXPECT_EQ(searcher.num_docs(), 5u);
  EXPECT_EQ(searcher.total_num_docs().value(), 5u);
  // doc_freq counts documents, not occurrences, so the triple a in s0 document 2 counts once.
  EXPECT_EQ(searcher.doc_freq(t.body_term("a")).value(), 3u);
  // Body lengths 2 + 2 + 3 + 1 + 1 give 9 tokens.
  EXPECT_EQ(searcher.total_num_tokens(t.body).value(), 9u);
}

TEST(SearchTest, EmptyIndexGivesEmptyResults) {
  TestIndex t;
  IndexReader reader = manual_reader(t.index);
  Searcher searcher = reader.searcher();
  // With no segments both collectors still succeed, returning zero and an empty list.
  EXPECT_EQ(searcher.num_docs(), 0u);
  EXPECT_TRUE(searcher.segment_readers().empty());
  TermQuery query(t.body_term("a"), IndexRecordOption::WithFreqs);
  EXPECT_EQ(searcher.search(query, Count()).value(), 0u);
  EXPECT_TRUE(searcher.search(query, TopDocs::with_limit(3)).value().empty());
}

TEST(SearchTest, ScoresEqualHandComputedBm25AcrossSegmentsWithDeletes) {
  TestIndex t;
  // Lengths 45 and 100 are quantised to 44 and 96 by the field-norm table.
  SegmentMeta s0 = t.write_segment({doc("x " + repeat("f", 44)), doc("x x y"), doc("y")});
  SegmentMeta s1 = t.write_segment({doc(repeat("x", 3) + " " + repeat("f", 97)), doc("x")});
  // A deleted document still counts in N, n and the average length.
  s1 = t.delete_docs(s1, {1}, 1);
  t.publish({s0, s1});
  Searcher searcher = manual_reader(t.index).searcher();

  // x occurs in four of the five documents, the deleted one included. The average uses the raw
  // lengths 45, 3, 1, 100 and 1, giving 30, while dl takes the quantised 44 and 96.
  const uint64_t big_n = 5, n = 4;
  const float avgdl = static_cast<float>(45 + 3 + 1 + 100 + 1) / 5.0f;
  TermQuery query(t.body_term("x"), IndexRecordOption::WithFreqs);
  // Only three hits come back: the deleted s1 document 1 still counts in the statistics but is
  // never returned.
  auto top = searcher.search(query, TopDocs::with_limit(10)).value();
  ASSERT_EQ(top.size(), 3u);
  std::map<std::pair<uint32_t, DocId>, float> expected = {
      {{0, 0}, bm25(n, big_n, 1, 44, avgdl)},
      {{0, 1}, bm25(n, big_n, 2, 3, avgdl)},
      {{1, 0}, bm25(n, big_n, 3, 96, avgdl)},
  };
  // The map is keyed by (segment, doc), so the score check ignores result order; the order is
  // checked next as non-increasing scores.
  for (const auto& [score, address] : top) {
    SCOPED_TRACE(std::to_string(address.segment_ord) + "/" + std::to_string(address.doc_id));
    auto found = expected.find({address.segment_ord, address.doc_id});
    ASSERT_NE(found, expected.end());
    EXPECT_FLOAT_EQ(score, found->second);
  }
  for (size_t i = 1; i < top.size(); ++i) EXPECT_GE(top[i - 1].first, top[i].first);
  EXPECT_EQ(searcher.search(query, Count()).value(), 3u);
}

TEST(SearchTest, TiesGoToSmallerSegmentThenDoc) {
  TestIndex t;
  // Every q document has length 2 and tf 1, so their scores are equal and only the tie rule orders
  // them.
  SegmentMeta s0 = t.write_segment({doc("q r"), doc("q r"), doc("r")});
  SegmentMeta s1 = t.write_segment({doc("q r"), doc("r"), doc("q r")});
  t.publish({s0, s1});
  Searcher searcher = manual_reader(t.index).searcher();
  TermQuery query(t.body_term("q"), IndexRecordOption::WithFreqs);
  auto top = searcher.search(query, TopDocs::with_limit(10)).value();
  std::vector<DocAddress> order;
  for (const auto& [score, address] : top) {
    // Equal inputs give bitwise-equal floats, so exact equality is expected.
    EXPECT_EQ(score, top[0].first);
    order.push_back(address);
  }
  EXPECT_EQ(order, (std::vector<DocAddress>{{0, 0}, {0, 1}, {1, 0}, {1, 2}}));
}

TEST(SearchTest, LimitAndOffset) {
  TestIndex t;
  // tf decides the order: doc i holds "k" i + 1 times in a field of 10 tokens.
  std::vector<TestDoc> docs;
  // Document i holds i + 1 k's and 9 - i p's, so every length is 10. Scores then rise with tf
  // alone, and the ranking is 5, 4, 3, 2, 1, 0.
  for (int i = 0; i < 6; ++i) docs.push_back(doc(repeat("k", i + 1) + " " + repeat("p", 9 - i)));
  t.publish({t.write_segment(docs)});
  Searcher searcher = manual_reader(t.index).searcher();
  TermQuery query(t.body_term("k"), IndexRecordOption::WithFreqs);
  struct Row {
    std::string name;
    size_t limit, offset;
    std::vector<DocId> expected;
  };
  // The offset skips that many top hits before the limit applies. Limit 2 with offset 1 gives 4
  // and 3, offset 4 leaves 1 and 0, and an offset past the six matches gives nothing. The SIZE_MAX
  // rows check that an offset plus limit beyond size_t still gives these plain results.
  const std::vector<Row> rows = {
      {"first two", 2, 0, {5, 4}},
      {"second and third", 2, 1, {4, 3}},
      {"offset past the matches", 3, 10, {}},
      {"limit above the matches", 100, 4, {1, 0}},
      {"huge limit and offset", SIZE_MAX, SIZE_MAX - 1, {}},
      {"huge limit", SIZE_MAX, 0, {5, 4, 3, 2, 1, 0}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto top = searcher.search(query, TopDocs::with_limit(row.limit).and_offset(row.offset)).value();
    std::vector<DocId> got;
    for (const auto& item : top) got.push_back(item.second.doc_id);
    EXPECT_EQ(got, row.expected);
  }
}

TEST(SearchTest, DeletedDocumentsAreNeitherCountedNorReturned) {
  TestIndex t;
  // d is in s0 documents 0, 1 and 3 and in s1 document 0; deleting 0 and 3 leaves two matches.
  SegmentMeta s0 = t.write_segment({doc("d"), doc("d"), doc("e"), doc("d d")});
  SegmentMeta s1 = t.write_segment({doc("d"), doc("e")});
  t.publish({t.delete_docs(s0, {0, 3}, 2), s1});
  Searcher searcher = manual_reader(t.index).searcher();
  TermQuery query(t.body_term("d"), IndexRecordOption::WithFreqs);
  EXPECT_EQ(searcher.search(query, Count()).value(), 2u);
  EXPECT_EQ(query.count(searcher).value(), 2u);
  auto top = searcher.search(query, TopDocs::with_limit(10)).value();
  std::set<DocAddress> got;
  for (const auto& item : top) got.insert(item.second);
  EXPECT_EQ(got, (std::set<DocAddress>{{0, 1}, {1, 0}}));
  // The alive documents are 2 + 2 = 4. total_num_docs and doc_freq also count deleted ones, giving
  // 6 and 4.
  EXPECT_EQ(searcher.num_docs(), 4u);
  EXPECT_EQ(searcher.total_num_docs().value(), 6u);
  EXPECT_EQ(searcher.doc_freq(t.body_term("d")).value(), 4u);
}

TEST(SearchTest, ReloadShowsNewSegmentWhileOldSearcherKeepsItsView) {
  TestIndex t;
  t.publish({t.write_segment({doc("w"), doc("v")})});
  // The default policy watches commits, unlike the manual readers elsewhere.
  IndexReader reader = IndexReaderBuilder(t.index).try_into().value();
  ASSERT_TRUE(reader.watches_commits());
  // before keeps the one-segment view for the rest of the test.
  Searcher before = reader.searcher();
  TermQuery query(t.body_term("w"), IndexRecordOption::Basic);
  ASSERT_EQ(before.search(query, Count()).value(), 1u);

  // Reusing the first segment's meta keeps it in the next commit beside a new segment.
  const SegmentMeta first = t.index.searchable_segment_metas().value()[0];
  // Publishing rewrites meta.json, whose watch reloads the reader.
  t.publish({first, t.write_segment({doc("w w")})});
  // The watch polls every 500 ms; wait generously, since a loaded machine
  // may delay the callback (this bounds the wait, it measures nothing).
  for (int i = 0; i < 3000 && reader.searcher().segment_readers().size() != 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  Searcher after = reader.searcher();
  EXPECT_EQ(after.search(query, Count()).value(), 2u);
  // Each reload yields a later generation id.
  EXPECT_GT(after.generation().generation_id(), before.generation().generation_id());
  // The old searcher still answers from its single segment.
  EXPECT_EQ(before.search(query, Count()).value(), 1u);
  EXPECT_EQ(before.segment_readers().size(), 1u);

  // A manual reader sees the next commit only after reload().
  IndexReader manual = manual_reader(t.index);
  // The commit now lists only the first segment, while the manual reader still shows the two
  // segments it loaded.
  t.publish({first});
  EXPECT_EQ(manual.searcher().segment_readers().size(), 2u);
  ASSERT_TRUE(manual.reload().has_value());
  EXPECT_EQ(manual.searcher().segment_readers().size(), 1u);
}

TEST(SearchTest, ExplanationTexts) {
  TestIndex t;
  // In document 0, e has tf 2 and length 3. Document 1 has length 1, so avgdl is 2, with n = 1 of
  // N = 2.
  t.publish({t.write_segment({doc("e f e"), doc("f")})});
  Searcher searcher = manual_reader(t.index).searcher();
  TermQuery query(t.body_term("e"), IndexRecordOption::WithFreqs);
  scoring::Explanation explanation = query.explain(searcher, DocAddress{0, 0}).value();
  const float avgdl = 4.0f / 2.0f;
  EXPECT_EQ(explanation.description(), "TermQuery, product of...");
  EXPECT_FLOAT_EQ(explanation.value(), bm25(1, 2, 2, 3, avgdl));
  // The top node is the product of three factors, k1 + 1, idf and the tf part, each listing its
  // inputs as children.
  ASSERT_EQ(explanation.details().size(), 3u);
  EXPECT_EQ(explanation.details()[0].description(), "(K1+1)");
  EXPECT_FLOAT_EQ(explanation.details()[0].value(), 2.2f);
  const scoring::Explanation& idf = explanation.details()[1];
  EXPECT_EQ(idf.description(), "idf, computed as log(1 + (N - n + 0.5) / (n + 0.5))");
  ASSERT_EQ(idf.details().size(), 2u);
  EXPECT_EQ(idf.details()[0].description(), "n, number of docs containing this term");
  EXPECT_EQ(idf.details()[0].value(), 1.0f);
  EXPECT_EQ(idf.details()[1].description(), "N, total number of docs");
  EXPECT_EQ(idf.details()[1].value(), 2.0f);
  const scoring::Explanation& tf = explanation.details()[2];
  EXPECT_EQ(tf.description(), "freq / (freq + k1 * (1 - b + b * dl / avgdl))");
  std::vector<std::pair<std::string, float>> children;
  for (const auto& child : tf.details()) children.emplace_back(child.description(), child.value());
  EXPECT_EQ(children, (std::vector<std::pair<std::string, float>>{
                          {"freq, occurrences of term within document", 2.0f},
                          {"k1, term saturation parameter", 1.2f},
                          {"b, length normalization parameter", 0.75f},
                          {"dl, length of field", 3.0f},
                          {"avgdl, average length of field", avgdl}}));
  EXPECT_EQ(explanation.context(),
            std::vector<std::string>{"Term=" + t.body_term("e").debug_string()});

  // Document 1 lacks e, so explaining it is an error that names the document.
  Result<scoring::Explanation, MorvaneError> missing = query.explain(searcher, DocAddress{0, 1});
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().to_string().find("Document #(1) does not match"), std::string::npos);
}

// A text field that is only stored has no postings, so building the weight fails from the schema
// alone, before any segment is read.
TEST(SearchTest, NotIndexedFieldIsASchemaErrorAtWeightTime) {
  SchemaBuilder builder;
  TextOptions stored_only;
  stored_only.set_stored();
  const Field field = builder.add_text_field("note", stored_only).value();
  Schema schema = std::move(builder).build().value();
  TermQuery query(Term::from_field_text(field, "a"), IndexRecordOption::Basic);
  auto weight = query.weight(query::EnableScoring::disabled_from_schema(schema));
  ASSERT_FALSE(weight.has_value());
  EXPECT_NE(weight.error().to_string().find("Field \"note\" is not indexed."), std::string::npos);
}

TEST(SearchTest, ThreadPoolExecutorKeepsSegmentOrder) {
  TestIndex t;
  std::vector<SegmentMeta> segments;
  for (int s = 0; s < 6; ++s) {
    std::vector<TestDoc> docs;
    // Segment s holds s + 1 documents with z, so the counts run from 1 to 6.
    for (int d = 0; d <= s; ++d) docs.push_back(doc("z"));
    segments.push_back(t.write_segment(docs));
  }
  t.publish(segments);
  Searcher searcher = manual_reader(t.index).searcher();
  // Three threads serve six segments, so tasks queue and run concurrently.
  Executor pool = Executor::multi_thread(3, "search-test-").value();
  TermQuery query(t.body_term("z"), IndexRecordOption::WithFreqs);
  struct PerSegment {
    using Fruit = std::vector<uint32_t>;
    bool requires_scoring() const { return false; }
    // Each fruit is {ordinal, match count}, so the merged vector shows the order in which
    // merge_fruits received them.
    Result<Fruit, MorvaneError> collect_segment(const query::Weight& weight, SegmentOrdinal ord,
                                                const SegmentReader& reader) const {
      // Later segments finish first.
      std::this_thread::sleep_for(std::chrono::milliseconds(5 * (6 - ord)));
      MORVANE_ASSIGN_OR_RETURN(uint32_t n, weight.count(reader));
      return Fruit{ord, n};
    }
    Result<Fruit, MorvaneError> merge_fruits(const std::vector<Fruit>& fruits) const {
      Fruit all;
      for (const Fruit& fruit : fruits) all.insert(all.end(), fruit.begin(), fruit.end());
      return all;
    }
  };
  auto merged = searcher
                    .search_with_executor(query, PerSegment(), pool,
                                          query::EnableScoring::disabled_from_searcher(searcher))
                    .value();
  // Despite the reversed finish times, fruits reach merge_fruits in segment order: 0, 1 then 1, 2
  // up to 5, 6.
  EXPECT_EQ(merged, (std::vector<uint32_t>{0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6}));
  auto top = searcher
                 .search_with_executor(query, TopDocs::with_limit(100), pool,
                                       query::EnableScoring::enabled_from_searcher(searcher))
                 .value();
  // Scored top hits from the pool must equal the single-thread result exactly.
  EXPECT_EQ(top, searcher.search(query, TopDocs::with_limit(100)).value());
}

TEST(SearchTest, StoredDocumentsComeBack) {
  TestIndex t;
  // Body, title and id are all stored, and the same document is written into two segments.
  TestDoc stored{tokens("hello world"), tokens("greeting"), 42};
  TestDoc other{tokens("other"), tokens("x"), 7};
  t.publish({t.write_segment({stored}), t.write_segment({other, stored})});
  Searcher searcher = manual_reader(t.index).searcher();
  struct Row {
    std::string name;
    DocAddress address;
    const TestDoc* expected;
  };
  for (const Row& row : std::vector<Row>{{"first segment", {0, 0}, &stored},
                                         {"second segment, first doc", {1, 0}, &other},
                                         {"second segment, second doc", {1, 1}, &stored}}) {
    SCOPED_TRACE(row.name);
    CompactDoc got = searcher.doc(row.address).value();
    // Both sides go through to_compact, so the check covers every stored field of the fixture
    // document.
    EXPECT_EQ(got.to_owned_field_values(), t.to_compact(*row.expected).to_owned_field_values());
  }
  // A doc id beyond the segment is an error, not a crash.
  EXPECT_FALSE(searcher.doc(DocAddress{0, 1}).has_value());
}

}  // namespace
}  // namespace morvane
