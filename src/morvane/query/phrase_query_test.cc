// Phrase queries over indexes written by the segment writer: the position
// walks on hand-made lists, the edge cases of word order, slop, repeated
// occurrences, absent terms and fields without positions, construction
// refusals and texts, and a differential test over a seeded random corpus
// (several segments, deletions, a multi-valued text field) against phrase
// counts and BM25 scores computed from the documents' words; top-k pruning
// over many blocks against the full scoring walk.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "morvane/collector/count.h"
#include "morvane/collector/search.h"
#include "morvane/collector/top_docs.h"
#include "morvane/common/bit_set.h"
#include "morvane/directory/ram_directory.h"
#include "morvane/fieldnorm/fieldnorm_table.h"
#include "morvane/index/index.h"
#include "morvane/index/segment.h"
#include "morvane/indexer/publish.h"
#include "morvane/query/passed_over_docs.h"
#include "morvane/query/phrase_query.h"
#include "morvane/query/query_test_support.h"
#include "morvane/reader/index_reader.h"
#include "morvane/reader/test_delete_file.h"
#include "morvane/schema/schema.h"
#include "morvane/scoring/bm25_weight.h"
#include "morvane/test_util/damage_loop.h"

namespace morvane::query {
namespace {

using collector::Count;
using collector::TopDocs;
using Values = std::vector<std::vector<std::string>>;  // one document: its values' words

// Joins with single spaces: {"a", "b"} gives "a b", and an empty vector gives an empty string.
std::string join(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) {
    if (!text.empty()) text += ' ';
    text += word;
  }
  return text;
}

// Splits on single spaces only, and drops empty words, so runs of spaces and leading or trailing
// spaces add nothing: " a  b " gives {"a", "b"}.
std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  for (char c : text) {
    if (c == ' ') {
      if (!word.empty()) words.push_back(std::move(word));
      // The word was moved out above, so it is cleared before the next word is built in it.
      word.clear();
    } else {
      word += c;
    }
  }
  // The last word has no trailing space, so it is pushed after the loop.
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

// An index in a RamDirectory with "body" (text with positions, multi-valued
// in the documents given) and "title" (text with frequencies only).
// Segments are written by the SegmentWriter and published by hand.
class PhraseIndex {
 public:
  // body records positions, while title records only frequencies; title exists so that a phrase on
  // a field without positions can be refused.
  PhraseIndex() {
    SchemaBuilder builder;
    body = builder.add_text_field("body", text_options(IndexRecordOption::WithFreqsAndPositions))
               .value();
    title = builder.add_text_field("title", text_options(IndexRecordOption::WithFreqs)).value();
    // The index is emplaced only after both fields are added and the schema is built.
    index.emplace(IndexBuilder()
                      .schema(std::move(builder).build().value())
                      .create(std::make_unique<RamDirectory>())
                      .value());
  }

  static TextOptions text_options(IndexRecordOption record) {
    TextOptions options;
    options.set_indexing_options(TextFieldIndexing().set_index_option(record));
    return options;
  }

  // One segment; each document's values go to both fields.
  SegmentMeta write(const std::vector<Values>& docs) {
    // Every document takes the next opstamp from the counter it shares with deletes and publishes,
    // so the stamps keep rising across calls.
    std::vector<indexer::AddOperation> operations;
    for (const Values& values : docs) {
      CompactDoc doc;
      for (const auto& words : values) {
        // Each value is added to both fields on its own, so a document with several values is
        // multi-valued in both.
        doc.add_text(body, join(words));
        doc.add_text(title, join(words));
      }
      operations.push_back(indexer::AddOperation{opstamp++, std::move(doc)});
    }
    auto meta = indexer::write_segment(*index, operations);
    EXPECT_TRUE(meta.has_value()) << meta.error().to_string();
    return std::move(meta).value();
  }

  // Returns a new meta carrying the deletions; the caller must publish that meta instead of the
  // one it passed in.
  SegmentMeta delete_docs(const SegmentMeta& meta, const std::set<DocId>& deleted) {
    return morvane::testing::write_delete_file(*index, meta, deleted, opstamp++);
  }

  void publish(std::vector<SegmentMeta> segments) {
    // ASSERT_TRUE needs a function that returns void, which is why publish returns nothing.
    ASSERT_TRUE(indexer::publish_segments(*index, std::move(segments), opstamp++).has_value());
  }

  PhraseQuery phrase(const std::string& text, uint32_t slop = 0) const {
    std::vector<Term> terms;
    // Each word becomes a body term, and from_terms puts them at offsets 0, 1, 2 and so on.
    for (const std::string& word : split(text)) terms.push_back(Term::from_field_text(body, word));
    return PhraseQuery::from_terms(std::move(terms), slop).value();
  }

  Field body, title;
  std::optional<Index> index;
  Opstamp opstamp = 1;
};

// One document per text, all in one segment.
Searcher single_segment(PhraseIndex& t, const std::vector<std::string>& texts) {
  // One value per document, so document ids follow the order of the texts in the one segment.
  std::vector<Values> docs;
  for (const std::string& text : texts) docs.push_back(Values{split(text)});
  t.publish({t.write(docs)});
  return open_reader(*t.index).value().searcher();
}

std::vector<DocId> matching_docs(const Searcher& searcher, const Query& query) {
  std::vector<DocId> docs;
  // The limit of 1000 is above every match count in these tests. The ids are sorted so that
  // results can be compared whatever the score order.
  auto top = searcher.search(query, TopDocs::with_limit(1000)).value();
  for (const auto& [score, address] : top) docs.push_back(address.doc_id);
  std::sort(docs.begin(), docs.end());
  return docs;
}

// ---------------------------------------------------------------------------
// The position walks.

TEST(PhraseWalkTest, ExactAndTwoTermSlopRules) {
  // left and right are position lists that are already aligned; expected is the phrase count that
  // the walk must return.
  struct Row {
    const char* name;
    std::vector<uint32_t> left, right;
    uint32_t slop;
    uint32_t expected;
  };
  // For example, "exact: common values" shares 4 and 9, which gives 2. In "right used once", the
  // left values 5 and 6 both lie within slop 3 of the single right value 6, yet that value yields
  // only one match.
  const std::vector<Row> rows = {
      {"exact: common values", {1, 4, 7, 9}, {2, 4, 9, 12}, 0, 2},
      {"exact: nothing common", {1, 3}, {2, 4}, 0, 0},
      {"exact: empty right", {1, 3}, {}, 0, 0},
      {"slop: right after left within slop", {1}, {2}, 1, 1},
      {"slop: right too far after left", {1}, {3}, 1, 0},
      {"slop: left after right within slop", {3}, {2}, 1, 1},
      // Several left values before one right value: one match, from the
      // closest, and the right value is used once.
      {"slop: closest left wins", {1, 2, 3}, {3}, 2, 1},
      {"slop: each pair counted once", {1, 10}, {2, 11}, 1, 2},
      {"slop: right used once", {5, 6}, {6}, 3, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.slop == 0) {
      // With false the walk counts every match. The true case at the end expects min(expected, 1),
      // so that flag stops at the first match.
      EXPECT_EQ(PhraseScorer::count_exact(row.left, row.right, false), row.expected);
      std::vector<uint32_t> left = row.left;
      // intersect_exact shrinks left in place to the values both lists share; each survivor must
      // appear exactly once in right.
      PhraseScorer::intersect_exact(left, row.right);
      EXPECT_EQ(left.size(), row.expected);
      for (uint32_t p : left) {
        EXPECT_TRUE(std::count(row.right.begin(), row.right.end(), p) == 1) << p;
      }
    } else {
      EXPECT_EQ(PhraseScorer::count_two_with_slop(row.left, row.right, row.slop, false),
                row.expected);
    }
    // Also run on the exact rows, so the two-term slop walk at slop 0 must agree with the exact
    // walk.
    EXPECT_EQ(PhraseScorer::count_two_with_slop(row.left, row.right, row.slop, true),
              std::min<uint32_t>(row.expected, 1));
  }
}

// ---------------------------------------------------------------------------
// Edge cases on small indexes.

TEST(PhraseQueryTest, WordOrderAndSlop) {
  struct Row {
    const char* name;
    const char* phrase;
    uint32_t slop;
    std::vector<DocId> expected;
  };
  // Doc ids 0 to 6 follow this order. For "a b", a reversed pair such as doc 1 costs 2 slop: a
  // sits at 1 and is aligned to 2, while b sits at 0. Each word between a and b costs one more.
  const std::vector<std::string> texts = {"a b",     "b a",     "a x b",    "a x y b",
                                          "x a b y", "a c b c", "a x y z b"};
  const std::vector<Row> rows = {
      {"exact: in order only", "a b", 0, {0, 4}},
      {"slop 1: one word apart", "a b", 1, {0, 2, 4, 5}},
      {"slop 2: reversed or two apart", "a b", 2, {0, 1, 2, 3, 4, 5}},
      {"slop 3: three apart", "a b", 3, {0, 1, 2, 3, 4, 5, 6}},
      {"three words exact", "a c b", 0, {5}},
      {"three words absent exactly", "a x b", 0, {2}},
      {"three words with slop", "a y b", 1, {3}},
      {"term absent from the index", "a zzz", 3, {}},
  };
  PhraseIndex t;
  const Searcher searcher = single_segment(t, texts);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const PhraseQuery query = t.phrase(row.phrase, row.slop);
    EXPECT_EQ(matching_docs(searcher, query), row.expected);
    // The Count collector must agree with the number of documents that TopDocs returns.
    EXPECT_EQ(searcher.search(query, Count()).value(), row.expected.size());
  }
}

TEST(PhraseQueryTest, TwoOccurrencesScoreHigherThanOne) {
  // Doc 0 holds "a b" twice and doc 1 holds it once, since its trailing "b a" is not exact. Both
  // have five tokens, so the same fieldnorm leaves the phrase count as the only difference in
  // score.
  PhraseIndex t;
  // Same length, same words: only the number of occurrences differs.
  const Searcher searcher = single_segment(t, {"a b x a b", "a b x b a", "x y z"});
  const PhraseQuery query = t.phrase("a b");
  const auto top = searcher.search(query, TopDocs::with_limit(10)).value();
  ASSERT_EQ(top.size(), 2u);
  EXPECT_EQ(top[0].second.doc_id, 0u);
  EXPECT_EQ(top[1].second.doc_id, 1u);
  EXPECT_GT(top[0].first, top[1].first);

  auto weight = query.phrase_weight(EnableScoring::enabled_from_searcher(searcher)).value();
  const SegmentReader& reader = searcher.segment_reader(0);
  // The scorer starts on its first match, doc 0, before any advance.
  auto scorer = weight->phrase_scorer(reader, 1.0f).value();
  ASSERT_NE(scorer, nullptr);
  ASSERT_EQ(scorer->doc(), 0u);
  EXPECT_EQ(scorer->phrase_count(), 2u);
  EXPECT_EQ(scorer->advance(), 1u);
  EXPECT_EQ(scorer->phrase_count(), 1u);
  EXPECT_EQ(scorer->advance(), END_DOC);

  // The explanation: the score, with the BM25 breakdown of the phrase count.
  const scoring::Explanation explanation = weight->explain(reader, 0).value();
  EXPECT_EQ(explanation.description(), "Phrase Scorer");
  EXPECT_FLOAT_EQ(explanation.value(), top[0].first);
  ASSERT_EQ(explanation.details().size(), 1u);
  // The single detail must equal the BM25 explanation for a five-token fieldnorm and a phrase
  // count of 2.
  EXPECT_EQ(explanation.details()[0],
            weight->similarity()->explain(fieldnorm::encode_fieldnorm(5), 2));
  // Doc 2, "x y z", does not match, so explain must fail with the same error as does_not_match(2).
  auto missing = weight->explain(reader, 2);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().to_string(), does_not_match(2).to_string());

  // A boost multiplies the score.
  auto boosted = weight->phrase_scorer(reader, 2.0f).value();
  // With a boost of 2 the scorer must give exactly twice the unboosted score.
  EXPECT_FLOAT_EQ(boosted->score(), 2.0f * top[0].first);
}

TEST(PhraseQueryTest, ScoringOnAndOffFindTheSameDocuments) {
  PhraseIndex t;
  const Searcher searcher = single_segment(t, {"a b", "b a b", "a a b b", "b b a a", "a x b"});
  for (uint32_t slop : {0u, 1u, 2u}) {
    SCOPED_TRACE(slop);
    const PhraseQuery query = t.phrase("a b", slop);
    // With scoring disabled, for_each_no_score hands over documents in spans. Together they must
    // equal the documents found with scoring, and the unscored scorer gives each match 1.0.
    auto disabled = query.weight(EnableScoring::disabled_from_searcher(searcher)).value();
    std::vector<DocId> unscored;
    ASSERT_TRUE(disabled
                    ->for_each_no_score(searcher.segment_reader(0),
                                        [&](std::span<const DocId> docs) {
                                          unscored.insert(unscored.end(), docs.begin(), docs.end());
                                        })
                    .has_value());
    EXPECT_EQ(unscored, matching_docs(searcher, query));
    auto scorer = disabled->scorer(searcher.segment_reader(0), 1.0f).value();
    // The guard keeps score() from being read on a scorer that has already ended.
    if (scorer->doc() != END_DOC) {
      EXPECT_EQ(scorer->score(), 1.0f);
    }
  }
}

TEST(PhraseQueryTest, AbsentTermGivesNoScorer) {
  PhraseIndex t;
  // The second segment has no "b", so only the first segment can hold the phrase, in its doc 0.
  const SegmentMeta first = t.write({Values{split("a b")}});
  const SegmentMeta second = t.write({Values{split("a c")}});
  t.publish({first, second});
  const Searcher searcher = open_reader(*t.index).value().searcher();
  const PhraseQuery query = t.phrase("a b");
  auto weight = query.phrase_weight(EnableScoring::enabled_from_searcher(searcher)).value();
  size_t with_scorer = 0;
  for (const auto& reader : searcher.segment_readers()) {
    auto scorer = weight->phrase_scorer(*reader, 1.0f).value();
    if (scorer != nullptr) ++with_scorer;
    // Where phrase_scorer returns null, the generic scorer must still exist and stand at END_DOC.
    EXPECT_EQ(weight->scorer(*reader, 1.0f).value()->doc(), scorer ? 0u : END_DOC);
  }
  EXPECT_EQ(with_scorer, 1u);
  EXPECT_EQ(searcher.search(query, Count()).value(), 1u);
}

TEST(PhraseQueryTest, FieldWithoutPositionsFailsAtWeightTime) {
  PhraseIndex t;
  const Searcher searcher = single_segment(t, {"a b"});
  // Construction succeeds, because create checks only the number of terms and their field. The
  // refusal comes later, from weight, in both scoring modes, and the search fails as well.
  auto query = PhraseQuery::from_terms(
      {Term::from_field_text(t.title, "a"), Term::from_field_text(t.title, "b")});
  ASSERT_TRUE(query.has_value());
  for (bool scoring : {true, false}) {
    SCOPED_TRACE(scoring);
    const EnableScoring mode = scoring ? EnableScoring::enabled_from_searcher(searcher)
                                       : EnableScoring::disabled_from_searcher(searcher);
    auto weight = query->weight(mode);
    ASSERT_FALSE(weight.has_value());
    EXPECT_TRUE(weight.error().is<MorvaneError::SchemaError>());
    EXPECT_EQ(weight.error().to_string(),
              MorvaneError(MorvaneError::SchemaError{
                               "Applied phrase query on field \"title\", which does not have "
                               "positions indexed"})
                  .to_string());
  }
  EXPECT_FALSE(searcher.search(*query, Count()).has_value());
}

TEST(PhraseQueryTest, ConstructionRefusals) {
  const Field a(0), b(1);
  struct Row {
    const char* name;
    std::vector<std::pair<uint32_t, Term>> terms;
    const char* expected;  // nullptr: accepted
  };
  // Every row is built with slop 1. Accepted rows must keep their pairs exactly as given, the gap
  // in offsets included.
  const std::vector<Row> rows = {
      {"no term", {}, "A phrase query is required to have strictly more than one term."},
      {"one term",
       {{0, Term::from_field_text(a, "x")}},
       "A phrase query is required to have strictly more than one term."},
      {"two fields",
       {{0, Term::from_field_text(a, "x")}, {1, Term::from_field_text(b, "y")}},
       "All terms from a phrase query must belong to the same field"},
      {"two terms", {{0, Term::from_field_text(a, "x")}, {1, Term::from_field_text(a, "y")}},
       nullptr},
      {"gap in offsets",
       {{0, Term::from_field_text(a, "x")}, {2, Term::from_field_text(a, "y")}},
       nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto query = PhraseQuery::create(row.terms, 1);
    if (row.expected == nullptr) {
      ASSERT_TRUE(query.has_value());
      EXPECT_EQ(query->phrase_terms(), row.terms);
      EXPECT_EQ(query->slop(), 1u);
    } else {
      ASSERT_FALSE(query.has_value());
      EXPECT_TRUE(query.error().is<MorvaneError::InvalidArgument>());
      EXPECT_EQ(query.error().to_string(),
                MorvaneError(MorvaneError::InvalidArgument{row.expected}).to_string());
    }
  }
}

TEST(PhraseQueryTest, DebugTextAndQueryTerms) {
  const Field field(3);
  // The offsets 0 and 2 and the slop 1 must appear as given in the text. box_clone must print the
  // same text, and query_terms must visit the terms in order, each flagged as needing positions.
  const PhraseQuery query =
      PhraseQuery::create({{0, Term::from_field_text(field, "big")},
                           {2, Term::from_field_text(field, "cat")}},
                          1)
          .value();
  EXPECT_EQ(query.debug_string(),
            "PhraseQuery { field: Field(3), phrase_terms: [(0, " +
                Term::from_field_text(field, "big").debug_string() + "), (2, " +
                Term::from_field_text(field, "cat").debug_string() + ")], slop: 1 }");
  EXPECT_EQ(query.box_clone()->debug_string(), query.debug_string());
  std::vector<std::pair<Term, bool>> seen;
  query.query_terms([&](const Term& term, bool positions) { seen.emplace_back(term, positions); });
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], std::make_pair(Term::from_field_text(field, "big"), true));
  EXPECT_EQ(seen[1], std::make_pair(Term::from_field_text(field, "cat"), true));
}

TEST(PhraseQueryTest, OffsetGapsMatchWordsThatFarApart) {
  PhraseIndex t;
  const Searcher searcher = single_segment(t, {"a x b", "a b", "a x y b"});
  // With offsets 0 and 2 and slop 0, only doc 0, "a x b", has b exactly two positions after a; "a
  // b" and "a x y b" miss by one.
  const PhraseQuery query = PhraseQuery::create({{0, Term::from_field_text(t.body, "a")},
                                                 {2, Term::from_field_text(t.body, "b")}})
                                .value();
  EXPECT_EQ(matching_docs(searcher, query), std::vector<DocId>({0}));
}

// ---------------------------------------------------------------------------
// Damaged segment files: every phrase search ends with a result or an error.

struct DamageTally {
  // The counts add up over every damage round of the test, not one round.
  size_t readers_refused = 0;
  size_t searches_ok = 0;
  size_t searches_failed = 0;
};

bool search_phrases(const PhraseIndex& t, DamageTally& tally) {
  // Returns false, with no search, when the reader cannot be opened on the current files; a manual
  // reload policy keeps the reader on those files.
  auto reader = IndexReaderBuilder(*t.index).reload_policy(ReloadPolicy::Manual).try_into();
  if (!reader) {
    ++tally.readers_refused;
    return false;
  }
  const Searcher searcher = reader->searcher();
  auto note = [&](bool ok) { ++(ok ? tally.searches_ok : tally.searches_failed); };
  for (const auto& [text, slop] : std::vector<std::pair<std::string, uint32_t>>{
           {"a b", 0}, {"b a", 1}, {"a c d", 0}, {"d b a", 2}}) {
    const PhraseQuery query = t.phrase(text, slop);
    // Each search is tallied as a result or an error; the test asks only that every search returns
    // one or the other.
    note(searcher.search(query, Count()).has_value());
    note(searcher.search(query, TopDocs::with_limit(5)).has_value());
    // A document the phrase does not match is an invalid argument, not damage.
    auto explanation = query.explain(searcher, DocAddress{0, 7});
    // An explain of doc 7 of segment 0 that fails with InvalidArgument counts as a success, since
    // that error means the phrase does not match.
    note(explanation.has_value() || explanation.error().is<MorvaneError::InvalidArgument>());
  }
  return true;
}

TEST(PhraseDamageTest, DamagedFilesGiveResultsOrErrors) {
  PhraseIndex t;
  // A fixed seed, 300 documents of one or two values with 1 to 12 words from four letters, so
  // phrases match often.
  std::mt19937 rng(77);
  static const char* WORDS[] = {"a", "b", "c", "d"};
  std::vector<Values> docs;
  for (int i = 0; i < 300; ++i) {
    Values values;
    for (size_t v = 1 + rng() % 2; v > 0; --v) {
      std::vector<std::string> words;
      for (size_t n = 1 + rng() % 12; n > 0; --n) words.emplace_back(WORDS[rng() % 4]);
      values.push_back(std::move(words));
    }
    docs.push_back(std::move(values));
  }
  // Docs 3 and 150 are deleted before publishing, so the damaged index carries a delete file too.
  const SegmentMeta meta = t.delete_docs(t.write(docs), {3, 150});
  t.publish({meta});
  DamageTally tally;
  ASSERT_TRUE(search_phrases(t, tally));
  // Before any damage, every search must succeed.
  ASSERT_EQ(tally.searches_failed, 0u);

  const ManagedDirectory& directory = t.index->directory();
  for (SegmentComponent component :
       {SegmentComponent::Positions, SegmentComponent::Postings, SegmentComponent::Terms}) {
    test_util::damage_file(directory, meta.relative_path(component),
                           "phrase segment " + meta.relative_path(component), 20261216, 40,
                           [&] { return search_phrases(t, tally); });
  }
  std::printf("%zu readers refused, %zu searches ok, %zu failed\n", tally.readers_refused,
              tally.searches_ok, tally.searches_failed);
  // Across all damage, both successful and failed searches must have happened.
  EXPECT_GT(tally.searches_ok, 0u);
  EXPECT_GT(tally.searches_failed, 0u);
}

// ---------------------------------------------------------------------------
// Differential test: a random corpus against counts worked out from words.

struct ModelDoc {
  Values values;
  // false for a document deleted from its segment; deleted documents stay in the model's
  // statistics and counts.
  bool alive = true;
  // The document's words by position (values separated by one empty slot).
  std::vector<std::string> by_position() const {
    std::vector<std::string> slots;
    for (const auto& words : values) {
      slots.insert(slots.end(), words.begin(), words.end());
      // An empty slot follows every value, the last one included: values {"a", "b"} and {"c"} give
      // {"a", "b", "", "c", ""}, so c sits at position 3.
      slots.emplace_back();
    }
    return slots;
  }
  uint32_t num_tokens() const {
    // Counts words only, without the empty slots: 3 in the example above. This is the length used
    // for the fieldnorm and for the average.
    uint32_t n = 0;
    for (const auto& words : values) n += static_cast<uint32_t>(words.size());
    return n;
  }
};

using Phrase = std::vector<std::pair<uint32_t, std::string>>;  // (offset, word)

// Exact occurrences: the starts p at which every word sits at p + offset.
uint32_t exact_occurrences(const std::vector<std::string>& slots, const Phrase& phrase) {
  uint32_t count = 0;
  // p runs over every slot, and a word that would fall past the end fails. In {"a", "b", "", "a",
  // "b", ""}, the phrase (0, a), (1, b) matches at p = 0 and p = 3, which gives 2.
  for (size_t p = 0; p < slots.size(); ++p) {
    bool all = true;
    for (const auto& [offset, word] : phrase) {
      if (p + offset >= slots.size() || slots[p + offset] != word) {
        all = false;
        break;
      }
    }
    if (all) ++count;
  }
  return count;
}

// Positions of `word` plus `shift`.
std::vector<uint32_t> shifted_positions(const std::vector<std::string>& slots,
                                        const std::string& word, uint32_t shift) {
  std::vector<uint32_t> out;
  // With shift = max_offset - offset, each word of one occurrence lands on the same value: for (0,
  // a), (1, b), a at 0 becomes 1, and b at 1 stays 1.
  for (uint32_t p = 0; p < slots.size(); ++p) {
    if (slots[p] == word) out.push_back(p + shift);
  }
  return out;
}

// The slop rules written plainly over (position, slop spent) pairs, with
// the terms in `order`.
uint32_t model_slop_count(const std::vector<std::string>& slots, const Phrase& phrase,
                          const std::vector<size_t>& order, uint32_t slop) {
  // The largest offset keeps every shift non-negative on the unsigned positions.
  uint32_t max_offset = 0;
  for (const auto& [offset, word] : phrase) max_offset = std::max(max_offset, offset);
  std::vector<std::vector<uint32_t>> lists;
  // The lists follow `order`, so the first list is the one model_counts put first.
  for (size_t i : order) {
    lists.push_back(shifted_positions(slots, phrase[i].second, max_offset - phrase[i].first));
  }
  // The absolute difference between two shifted positions.
  const auto dist = [](int64_t a, int64_t b) { return static_cast<int64_t>(a > b ? a - b : b - a); };
  if (lists.size() == 2) {
    const auto& l = lists[0];
    const auto& r = lists[1];
    // Any pair within the slop means a match, whatever the count.
    bool any_pair = false;
    for (uint32_t x : l) {
      for (uint32_t y : r) any_pair = any_pair || dist(x, y) <= slop;
    }
    size_t k = 0, j = 0;
    uint32_t count = 0;
    while (k < l.size() && j < r.size()) {
      // Whichever side trails by more than the slop moves on. Otherwise k skips to the last left
      // value not past r, and one match uses up both values: with left {1, 2, 3}, right {3} and
      // slop 2, k reaches 3 and the count is 1.
      if (static_cast<int64_t>(r[j]) - l[k] > slop) {
        ++k;
      } else if (static_cast<int64_t>(l[k]) - r[j] > slop) {
        ++j;
      } else {
        while (k + 1 < l.size() && l[k + 1] <= r[j]) ++k;
        ++count;
        ++k;
        ++j;
      }
    }
    EXPECT_EQ(any_pair, count > 0);
    return count;
  }
  // A candidate position of the phrase so far, with the slop already used to reach it.
  struct Spot {
    int64_t pos;
    int64_t spent;
  };
  std::vector<Spot> left;
  for (uint32_t p : lists[0]) left.push_back({p, 0});
  // Matches the current spots against one more list, adding each distance to the slop already
  // spent. With keep, the surviving positions become the spots for the next list.
  const auto step = [&](const std::vector<uint32_t>& right, bool keep) -> uint32_t {
    std::vector<Spot> out;
    const auto put = [&](int64_t p, int64_t c) {
      // A position put twice in a row keeps the smaller spent slop, not both entries.
      if (!out.empty() && out.back().pos == p) {
        out.back().spent = std::min(out.back().spent, c);
      } else {
        out.push_back({p, c});
      }
    };
    size_t i = 0, j = 0;
    uint32_t count = 0;
    while (i < left.size() && j < right.size()) {
      const int64_t l = left[i].pos, r = right[j], spent = left[i].spent;
      const int64_t cost = spent + dist(l, r);
      // Too costly: whichever side is not behind stays, and the other moves on (right when r <= l,
      // else left).
      if (cost > slop) {
        if (r <= l) {
          ++j;
        } else {
          ++i;
        }
        continue;
      }
      ++count;
      int64_t last = cost;
      // When left is not after right, every left spot up to r is kept with its own cost to r, and
      // r takes the cost of the last one, the closest. The other branch mirrors this with the
      // right values up to l.
      if (l <= r) {
        put(l, cost);
        while (i + 1 < left.size() && left[i + 1].pos <= r) {
          ++i;
          last = spent + dist(left[i].pos, r);
          put(left[i].pos, last);
        }
        put(r, last);
      } else {
        put(r, cost);
        while (j + 1 < right.size() && right[j + 1] <= l) {
          ++j;
          last = spent + dist(right[j], l);
          put(right[j], last);
        }
        put(l, last);
      }
      ++i;
      ++j;
    }
    // Once one list runs out, the rest of the other list is measured against its last value and
    // kept when within the slop, but these values are not counted as matches.
    if (i >= left.size() && !left.empty()) {
      for (; j < right.size(); ++j) {
        const int64_t cost = left.back().spent + dist(left.back().pos, right[j]);
        if (cost <= slop) put(right[j], cost);
      }
    } else if (j >= right.size() && !right.empty()) {
      for (; i < left.size(); ++i) {
        const int64_t cost = left[i].spent + dist(left[i].pos, right.back());
        if (cost <= slop) put(left[i].pos, cost);
      }
    }
    if (keep) left = std::move(out);
    return count;
  };
  // Middle terms only narrow the spots. An empty set of spots means no occurrence can finish, so
  // the count is 0.
  for (size_t i = 1; i + 1 < lists.size(); ++i) {
    step(lists[i], true);
    if (left.empty()) return 0;
  }
  // Only the last list's matches are counted, and its spots are not kept.
  return step(lists.back(), false);
}

class PhraseDifferentialTest : public ::testing::Test {
 protected:
  // A fixed seed, printed so that a failing run can be repeated.
  static constexpr uint64_t SEED = 0x7e11a5e;
  // The sizes differ, so model_segment can tell segments apart by max_doc.
  static constexpr uint32_t SEGMENT_SIZES[] = {420, 260, 150};

  void SetUp() override {
    testing::print_seed(SEED);
    rng.seed(SEED);
    static const std::vector<std::string> VOCABULARY = {"the", "big", "cat", "sat",
                                                        "on",  "mat", "dog", "ran"};
    // The weights favour the first words: "the" is frequent and "ran" is rare. random_phrase never
    // picks "ran".
    std::discrete_distribution<size_t> pick({30, 18, 14, 10, 8, 6, 3, 1});
    std::vector<SegmentMeta> metas;
    for (uint32_t size : SEGMENT_SIZES) {
      std::vector<ModelDoc> docs;
      std::vector<Values> values;
      for (uint32_t d = 0; d < size; ++d) {
        ModelDoc doc;
        // One to three values of 1 to 14 words each, so phrases can repeat and can be split by
        // value ends.
        const size_t num_values = 1 + rng() % 3;
        for (size_t v = 0; v < num_values; ++v) {
          std::vector<std::string> words;
          for (size_t n = 1 + rng() % 14; n > 0; --n) words.push_back(VOCABULARY[pick(rng)]);
          doc.values.push_back(std::move(words));
        }
        values.push_back(doc.values);
        docs.push_back(std::move(doc));
      }
      metas.push_back(t.write(values));
      model.push_back(std::move(docs));
    }
    // Deletions in the first and last segments.
    for (size_t s : {size_t{0}, model.size() - 1}) {
      // About one document in five is deleted, in the first and last segments only; the middle
      // segment keeps all of its documents.
      std::set<DocId> deleted;
      for (DocId d = 0; d < model[s].size(); ++d) {
        if (rng() % 5 == 0) {
          deleted.insert(d);
          model[s][d].alive = false;
        }
      }
      // The meta carrying the deletions replaces the written one, so publish sees the deletions.
      metas[s] = t.delete_docs(metas[s], deleted);
    }
    t.publish(metas);
    reader.emplace(open_reader(*t.index).value());
    // The slots of each document are worked out once here, then reused for every phrase.
    for (const auto& segment : model) {
      std::vector<std::vector<std::string>> slots;
      for (const ModelDoc& doc : segment) slots.push_back(doc.by_position());
      model_slots.push_back(std::move(slots));
    }
  }

  // The model segment a reader stands for (the sizes differ).
  size_t model_segment(const SegmentReader& segment) const {
    for (size_t s = 0; s < model.size(); ++s) {
      // Relies on the distinct sizes above; a reader of any other size is a test failure.
      if (model[s].size() == segment.max_doc()) return s;
    }
    ADD_FAILURE() << "unknown segment";
    return 0;
  }

  // Documents of segment s holding `word` (deleted ones included).
  uint32_t segment_doc_freq(size_t s, const std::string& word) const {
    // Counts deleted documents too, because the model keeps them in every segment.
    uint32_t n = 0;
    for (const auto& slots : model_slots[s]) {
      n += std::find(slots.begin(), slots.end(), word) != slots.end() ? 1 : 0;
    }
    return n;
  }

  // Phrase count of every document of segment s.
  std::vector<uint32_t> model_counts(size_t s, const Phrase& phrase, uint32_t slop) const {
    // The slop model depends on which list comes first, so the terms are ordered rarest first
    // within the segment; the stable sort keeps phrase order on ties.
    std::vector<size_t> order(phrase.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
      return segment_doc_freq(s, phrase[a].second) < segment_doc_freq(s, phrase[b].second);
    });
    std::vector<uint32_t> counts;
    for (const auto& slots : model_slots[s]) {
      // Slop 0 uses the plain start-by-start count, and any other slop uses the slop model.
      counts.push_back(slop == 0 ? exact_occurrences(slots, phrase)
                                 : model_slop_count(slots, phrase, order, slop));
    }
    return counts;
  }

  // BM25 with the phrase's summed idf over the whole index.
  scoring::Bm25Weight model_similarity(const Phrase& phrase) const {
    uint64_t total_docs = 0, total_tokens = 0;
    // The totals take in every document, deleted ones included, as the deleted documents stay in
    // the model.
    for (const auto& segment : model) {
      total_docs += segment.size();
      for (const ModelDoc& doc : segment) total_tokens += doc.num_tokens();
    }
    float idf_sum = 0.0f;
    for (const auto& [offset, word] : phrase) {
      uint64_t doc_freq = 0;
      for (size_t s = 0; s < model.size(); ++s) doc_freq += segment_doc_freq(s, word);
      // One idf per phrase word, summed, so a word used twice in the phrase adds its idf twice.
      idf_sum += scoring::idf(doc_freq, total_docs);
    }
    // The average length is the total number of tokens over the total number of documents, across
    // all segments.
    return scoring::Bm25Weight::create(
        scoring::Explanation("idf", idf_sum),
        static_cast<float>(total_tokens) / static_cast<float>(total_docs));
  }

  Phrase random_phrase() {
    static const std::vector<std::string> WORDS = {"the", "big", "cat", "sat", "on", "mat", "dog"};
    Phrase phrase;
    // Two to four words; after each word the next offset rises by 2 one time in six, else by 1.
    const size_t len = 2 + rng() % 3;
    uint32_t offset = 0;
    for (size_t i = 0; i < len; ++i) {
      phrase.emplace_back(offset, WORDS[rng() % WORDS.size()]);
      offset += rng() % 6 == 0 ? 2 : 1;  // sometimes a gap
    }
    return phrase;
  }

  PhraseQuery to_query(const Phrase& phrase, uint32_t slop) const {
    std::vector<std::pair<uint32_t, Term>> terms;
    for (const auto& [offset, word] : phrase) {
      terms.emplace_back(offset, Term::from_field_text(t.body, word));
    }
    return PhraseQuery::create(std::move(terms), slop).value();
  }

  PhraseIndex t;
  std::mt19937_64 rng;
  std::vector<std::vector<ModelDoc>> model;
  std::vector<std::vector<std::vector<std::string>>> model_slots;
  std::optional<IndexReader> reader;
};

std::string phrase_text(const Phrase& phrase) {
  std::string text;
  // For example "big@0 cat@1 ", shown in the trace of a failure.
  for (const auto& [offset, word] : phrase) text += word + "@" + std::to_string(offset) + " ";
  return text;
}

TEST_F(PhraseDifferentialTest, CountsScoresAndTopDocsMatchTheWords) {
  const Searcher searcher = reader->searcher();
  ASSERT_EQ(searcher.segment_readers().size(), model.size());
  // test_rounds decides the number of rounds, with 40 as the default given here.
  const int rounds = testing::test_rounds(40);
  // How much was exercised, per slop: matching documents, documents with
  // two occurrences or more.
  std::map<uint32_t, size_t> matched, repeated;
  for (int round = 0; round < rounds; ++round) {
    const Phrase phrase = random_phrase();
    // Every random phrase is tried at each slop from 0 to 3 against the same index.
    for (uint32_t slop = 0; slop <= 3; ++slop) {
      SCOPED_TRACE(phrase_text(phrase) + "slop " + std::to_string(slop));
      const PhraseQuery query = to_query(phrase, slop);
      const scoring::Bm25Weight similarity = model_similarity(phrase);
      auto weight = query.weight(EnableScoring::enabled_from_searcher(searcher)).value();
      auto unscored = query.weight(EnableScoring::disabled_from_searcher(searcher)).value();
      // (score, address) of every alive match, by the model.
      std::vector<std::pair<float, DocAddress>> expected;
      for (SegmentOrdinal ord = 0; ord < searcher.segment_readers().size(); ++ord) {
        const SegmentReader& segment = searcher.segment_reader(ord);
        const size_t s = model_segment(segment);
        const std::vector<uint32_t> counts = model_counts(s, phrase, slop);
        std::vector<std::pair<DocId, float>> want_all;
        std::vector<DocId> want_docs;
        for (DocId d = 0; d < counts.size(); ++d) {
          // A document with a count of 0 is no match; any other gets the model score from its
          // token count and phrase count.
          if (counts[d] == 0) continue;
          const float score =
              similarity.score(fieldnorm::encode_fieldnorm(model[s][d].num_tokens()), counts[d]);
          want_all.emplace_back(d, score);
          want_docs.push_back(d);
          // Only living documents reach the expected collector results, while want_all keeps
          // deleted matches too.
          if (model[s][d].alive) expected.emplace_back(score, DocAddress{ord, d});
          ++matched[slop];
          if (counts[d] >= 2) ++repeated[slop];
        }
        // Every match of the segment (deleted ones too), with its score.
        std::vector<std::pair<DocId, float>> got_all;
        // for_each must visit every match of the segment in document order, deleted ones included,
        // with the unboosted score.
        ASSERT_TRUE(weight
                        ->for_each(segment, [&](DocId d, float score) {
                          got_all.emplace_back(d, score);
                        })
                        .has_value());
        ASSERT_EQ(got_all.size(), want_all.size());
        for (size_t i = 0; i < got_all.size(); ++i) {
          ASSERT_EQ(got_all[i].first, want_all[i].first);
          ASSERT_FLOAT_EQ(got_all[i].second, want_all[i].second) << "doc " << got_all[i].first;
        }
        // Without scoring: the same documents.
        std::vector<DocId> got_docs;
        ASSERT_TRUE(unscored
                        ->for_each_no_score(segment,
                                            [&](std::span<const DocId> docs) {
                                              got_docs.insert(got_docs.end(), docs.begin(),
                                                              docs.end());
                                            })
                        .has_value());
        ASSERT_EQ(got_docs, want_docs);
        // Seeking lands on the next match.
        if (!want_docs.empty()) {
          // Seeks to the middle match; the next advance must reach the following match, or END_DOC
          // after the last one.
          auto scorer = weight->scorer(segment, 1.0f).value();
          const DocId target = want_docs[want_docs.size() / 2];
          EXPECT_EQ(scorer->seek(target), target);
          const size_t next = want_docs.size() / 2 + 1;
          EXPECT_EQ(scorer->advance(), next < want_docs.size() ? want_docs[next] : END_DOC);
          if (scorer->doc() != END_DOC) scorer->seek(scorer->doc());
          // A fresh scorer, sought to the same target, must score as the explanation says.
          scorer = weight->scorer(segment, 1.0f).value();
          scorer->seek(target);
          const scoring::Explanation explanation = weight->explain(segment, target).value();
          EXPECT_FLOAT_EQ(explanation.value(), scorer->score());
        }
      }
      EXPECT_EQ(searcher.search(query, Count()).value(), expected.size());
      // Score descending, then address, the order that the comparison with TopDocs below expects;
      // only the best ten are kept.
      std::sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
      });
      if (expected.size() > 10) expected.resize(10);
      const auto top = searcher.search(query, TopDocs::with_limit(10)).value();
      ASSERT_EQ(top.size(), expected.size());
      for (size_t i = 0; i < top.size(); ++i) {
        EXPECT_EQ(top[i].second, expected[i].second) << "rank " << i;
        EXPECT_FLOAT_EQ(top[i].first, expected[i].first) << "rank " << i;
      }
    }
  }
  for (uint32_t slop = 0; slop <= 3; ++slop) {
    std::printf("slop %u: %zu matching documents, %zu with two occurrences or more\n", slop,
                matched[slop], repeated[slop]);
    // Coverage floors, so that a corpus with too few matches or repeats fails instead of passing.
    EXPECT_GT(matched[slop], 100u) << "slop " << slop;
    EXPECT_GT(repeated[slop], 5u) << "slop " << slop;
  }
}

// A top-k search's second pass visits only these ranges: a run of passed-over
// documents must share one range, a decided document must split runs, and a
// record too large to keep must say so instead of losing documents.
TEST(PassedOverDocsTest, RunsShareARangeAndAnOverflowAbandonsTheRecord) {
  using Range = PassedOverDocs::Range;
  auto as_pairs = [](const PassedOverDocs& docs) {
    std::vector<std::pair<DocId, DocId>> out;
    for (const Range& r : docs.ranges()) out.emplace_back(r.first, r.last);
    return out;
  };
  PassedOverDocs docs;
  // Trace: (3, 3) opens a range and (5, 5) widens it to [3, 5], since nothing was decided between
  // them. break_run then makes (9, 9) open a new range, which (10, 20) widens to [9, 20].
  docs.add(3, 3);
  docs.add(5, 5);
  docs.break_run();
  docs.add(9, 9);
  docs.add(10, 20);
  EXPECT_TRUE(docs.complete());
  EXPECT_EQ(as_pairs(docs), (std::vector<std::pair<DocId, DocId>>{{3, 5}, {9, 20}}));

  PassedOverDocs full;
  for (DocId d = 0; d < PassedOverDocs::MAX_RANGES; ++d) {
    // A break after every add gives MAX_RANGES separate ranges, which fills the record while it
    // stays complete.
    full.add(2 * d, 2 * d);
    full.break_run();
  }
  EXPECT_TRUE(full.complete());
  EXPECT_EQ(full.ranges().size(), PassedOverDocs::MAX_RANGES);
  // One range more overflows the record: it is abandoned and emptied, and a later add leaves it
  // empty.
  full.add(3 * PassedOverDocs::MAX_RANGES, 3 * PassedOverDocs::MAX_RANGES);
  EXPECT_FALSE(full.complete());
  EXPECT_TRUE(full.ranges().empty());
  full.add(4 * PassedOverDocs::MAX_RANGES, 4 * PassedOverDocs::MAX_RANGES);
  EXPECT_TRUE(full.ranges().empty());
}

// Top-k collection skips blocks and documents by score bounds before it
// reads positions; over one segment of many blocks, a rare and a frequent
// word, and every k, it must keep exactly the best documents of the full
// scoring walk (score descending, then document).
TEST(PhraseTopDocsTest, PruningOverManyBlocksKeepsTheBestOfTheFullWalk) {
  constexpr uint64_t SEED = 0x9a11e7;
  testing::print_seed(SEED);
  std::mt19937_64 rng(SEED);
  std::vector<Values> docs;
  for (int d = 0; d < 6000; ++d) {
    std::vector<std::string> words;
    const size_t len = 1 + rng() % 40;
    for (size_t i = 0; i < len; ++i) {
      // Roughly 2% "rare", 28% "common", 35% "x" and 35% "y", so the phrase "rare common" is
      // uncommon by chance alone.
      const uint64_t r = rng() % 100;
      words.push_back(r < 2 ? "rare" : r < 30 ? "common" : r < 65 ? "x" : "y");
    }
    // Some short documents holding the phrase once or more.
    if (rng() % 40 == 0) {
      // One to three "rare common" pairs, each inserted at a random place, so some documents hold
      // the phrase several times.
      for (size_t k = 1 + rng() % 3; k > 0; --k) {
        words.insert(words.begin() + static_cast<ptrdiff_t>(rng() % (words.size() + 1)),
                     {"rare", "common"});
      }
    }
    docs.push_back(Values{std::move(words)});
  }
  PhraseIndex t;
  t.publish({t.write(docs)});
  const Searcher searcher = open_reader(*t.index).value().searcher();
  const SegmentReader& segment = searcher.segment_reader(0);
  struct Case {
    std::string name;
    std::string text;
    uint32_t slop;
  };
  const std::vector<Case> cases = {{"rare first", "rare common", 0},
                                   {"rare last", "common rare", 0},
                                   {"frequent pair", "common x", 0},
                                   {"slop two terms", "rare common", 2},
                                   {"three terms exact", "rare common x", 0},
                                   {"three terms slop", "x rare common", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PhraseQuery query = t.phrase(c.text, c.slop);
    auto weight = query.weight(EnableScoring::enabled_from_searcher(searcher)).value();
    std::vector<std::pair<float, DocId>> all;
    ASSERT_TRUE(
        weight->for_each(segment, [&](DocId d, float score) { all.emplace_back(score, d); })
            .has_value());
    // Enough matches that the top-k cuts below drop some documents.
    ASSERT_GT(all.size(), 20u);
    // Score descending, then document id, the order TopDocs must reproduce.
    std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) {
      return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    // 1,000 is more than every match: the guessed first pass of a top-k
    // search cannot fill it, and a second pass delivers the rest.
    for (size_t k : {1, 10, 50, 1000}) {
      SCOPED_TRACE("top " + std::to_string(k));
      const auto top = searcher.search(query, TopDocs::with_limit(k)).value();
      // The top holds k results, or every match when there are fewer than k.
      ASSERT_EQ(top.size(), std::min(k, all.size()));
      for (size_t i = 0; i < top.size(); ++i) {
        EXPECT_EQ(top[i].second.doc_id, all[i].second) << "rank " << i;
        EXPECT_FLOAT_EQ(top[i].first, all[i].first) << "rank " << i;
      }
    }
  }
}

}  // namespace
}  // namespace morvane::query
