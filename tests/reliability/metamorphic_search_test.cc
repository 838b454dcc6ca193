// Metamorphic checks of search answers: relations that must hold between
// the answers of related queries, whatever the corpus holds, so that no
// model of the expected documents is needed.
//
// The corpus is written through the IndexWriter (several commits, so
// several segments, some merged; deletes by id and by tag term) with a
// multi-valued text field with positions, a multi-valued raw text fast
// field, a single-valued u64 fast field, a multi-valued i64 fast field and
// a JSON field. Random queries of every type (term, boolean, phrase, fuzzy,
// regex, prefix, range, all, boost) are drawn in pairs (q, f) and checked:
//   - q = (q AND f) + (q AND NOT f), as counts and as document sets, and
//     (q AND f) is the intersection of the two sets;
//   - q OR q matches the documents of q with each score doubled; a boosted
//     q matches them with each score multiplied by the boost;
//   - the Count collector, Query::count and the full ranked list agree;
//   - the top 30 is pages 0, 10 and 20 of 10 concatenated, and the first 30
//     of the full ranked list; scores never increase down a list, and equal
//     scores come in increasing document address order;
//   - a range [a, c) is [a, b) and [b, c) (counts add up for single-valued
//     fields, sets unite for multi-valued ones);
//   - prefix "ab" holds prefix "abc": prefix(p) is term(p) and the union of
//     prefix(p + c) over the alphabet; the fuzzy prefix of distance 0 agrees;
//   - fuzzy matches grow with the distance; regex "x|y" is regex x with
//     regex y.
// A negative control corrupts one observation of each kind and expects the
// checker to report it.
//
// 300 pairs by default; VESK_LONG_TESTS=1 runs 10,000. The seed is printed;
// VESK_METAMORPHIC_SEED replays another one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "morvane/collector/count.h"
#include "morvane/collector/search.h"
#include "morvane/collector/top_docs.h"
#include "morvane/common/log.h"
#include "morvane/directory/ram_directory.h"
#include "morvane/index/index.h"
#include "morvane/query/all_query.h"
#include "morvane/query/boolean_query.h"
#include "morvane/query/boost_query.h"
#include "morvane/query/fuzzy_term_query.h"
#include "morvane/query/phrase_query.h"
#include "morvane/query/range_query.h"
#include "morvane/query/regex_query.h"
#include "morvane/query/term_query.h"
#include "morvane/reader/index_reader.h"
#include "morvane/schema/schema.h"
#include "morvane/writer/index_writer.h"

namespace morvane {
namespace {

using collector::Count;
using collector::TopDocs;
using query::AllQuery;
using query::BooleanQuery;
using query::BoostQuery;
using query::FuzzyTermQuery;
using query::Occur;
using query::PhraseQuery;
using query::Query;
using query::RangeQuery;
using query::RegexQuery;
using query::TermQuery;

using QueryPtr = std::unique_ptr<Query>;
using DocSet = std::set<DocAddress>;
using Ranked = TopDocs::Fruit;

constexpr uint64_t DEFAULT_SEED = 0x6d657461;
constexpr size_t SHORT_PAIRS = 300;
constexpr size_t LONG_PAIRS = 10'000;
constexpr size_t PAGE = 10;
constexpr size_t PAGES = 3;

bool long_tests() {
  const char* value = std::getenv("VESK_LONG_TESTS");
  return value != nullptr && *value != '\0';
}

uint64_t test_seed() {
  const char* value = std::getenv("VESK_METAMORPHIC_SEED");
  return value != nullptr && *value != '\0' ? std::strtoull(value, nullptr, 0) : DEFAULT_SEED;
}

std::string describe(DocAddress a) {
  return "(" + std::to_string(a.segment_ord) + "," + std::to_string(a.doc_id) + ")";
}

std::string describe(const DocSet& docs) {
  std::string out = "{";
  size_t shown = 0;
  for (const DocAddress& a : docs) {
    if (shown++ == 8) {
      out += " ...";
      break;
    }
    out += " " + describe(a);
  }
  return out + " } (" + std::to_string(docs.size()) + ")";
}

// --- the corpus ---

constexpr const char* ALPHABET = "abcde";
constexpr size_t ALPHABET_LEN = 5;

struct Corpus {
  Field id, body, tag, num, vals, attrs;
  std::optional<Index> index;
  std::optional<IndexReader> reader;
  std::vector<std::string> vocabulary;
  uint64_t alive = 0;
  uint64_t deleted = 0;
  size_t segments = 0;
  uint32_t largest_segment = 0;  // max_doc

  Searcher searcher() const { return reader->searcher(); }
};

std::unique_ptr<Corpus> build_corpus(uint64_t seed) {
  auto c = std::make_unique<Corpus>();
  SchemaBuilder builder;
  c->id = builder.add_u64_field("id", NumericOptions().set_indexed().set_fast()).value();
  TextOptions body;
  body.set_indexing_options(
      TextFieldIndexing().set_index_option(IndexRecordOption::WithFreqsAndPositions));
  c->body = builder.add_text_field("body", body).value();
  TextOptions tag;
  tag.set_indexing_options(
      TextFieldIndexing().set_index_option(IndexRecordOption::WithFreqs).set_tokenizer("raw"));
  c->tag = builder.add_text_field("tag", tag.set_fast("raw")).value();
  c->num = builder.add_u64_field("num", NumericOptions().set_indexed().set_fast()).value();
  c->vals = builder.add_i64_field("vals", NumericOptions().set_indexed().set_fast()).value();
  JsonObjectOptions json;
  json.set_indexing_options(
      TextFieldIndexing().set_index_option(IndexRecordOption::WithFreqsAndPositions));
  c->attrs = builder.add_json_field("attrs", json.set_fast("raw")).value();
  c->index.emplace(IndexBuilder()
                       .schema(std::move(builder).build().value())
                       .create(std::make_unique<RamDirectory>())
                       .value());

  std::mt19937_64 rng(seed);
  std::set<std::string> words;
  while (words.size() < 60) {
    std::string w;
    for (size_t n = 1 + rng() % 4; n > 0; --n) w += ALPHABET[rng() % ALPHABET_LEN];
    words.insert(w);
  }
  c->vocabulary.assign(words.begin(), words.end());
  std::shuffle(c->vocabulary.begin(), c->vocabulary.end(), rng);
  // Zipf-like, so that frequent words fill several 128-document blocks and
  // scores spread.
  std::vector<double> weights;
  for (size_t i = 0; i < c->vocabulary.size(); ++i)
    weights.push_back(1.0 / static_cast<double>(i + 1));
  std::discrete_distribution<size_t> pick(weights.begin(), weights.end());
  const auto word = [&] { return c->vocabulary[pick(rng)]; };
  const auto words_text = [&](size_t n) {
    std::string text;
    for (size_t i = 0; i < n; ++i) text += (i ? " " : "") + word();
    return text;
  };

  // One worker so that the segment layout follows the commits; merges are
  // waited for after each commit so that it is the same at every run.
  auto created = writer::IndexWriter::create_with_threads(*c->index, 1, 20'000'000);
  EXPECT_TRUE(created.has_value()) << created.error().to_string();
  if (!created) return nullptr;
  writer::IndexWriter& w = *created;
  uint64_t next_id = 0;
  for (int commit = 0; commit < 10; ++commit) {
    const size_t batch = 120 + rng() % 200;
    for (size_t i = 0; i < batch; ++i) {
      CompactDoc doc;
      doc.add_u64(c->id, next_id++);
      for (size_t n = 1 + rng() % 3; n > 0; --n) doc.add_text(c->body, words_text(1 + rng() % 10));
      for (size_t n = rng() % 3; n > 0; --n) doc.add_text(c->tag, word());
      if (rng() % 5 != 0) doc.add_u64(c->num, rng() % 200);
      for (size_t n = rng() % 4; n > 0; --n)
        doc.add_i64(c->vals, static_cast<int64_t>(rng() % 101) - 50);
      OwnedValue::Object object{{"s", OwnedValue::from_str(words_text(1 + rng() % 3))}};
      if (rng() % 5 != 0)
        object.emplace_back("n", OwnedValue::from_i64(static_cast<int64_t>(rng() % 201) - 100));
      doc.add_field_value(c->attrs, OwnedValue::from_object(std::move(object)));
      EXPECT_TRUE(w.add_document(std::move(doc)).has_value());
    }
    // Deletes of single ids, earlier and in this batch, and now and then
    // of every document with a rare tag.
    for (size_t n = rng() % 25; n > 0; --n)
      w.delete_term(Term::from_field_u64(c->id, rng() % next_id));
    if (rng() % 3 == 0) {
      w.delete_term(Term::from_field_text(c->tag, c->vocabulary[20 + rng() % 40]));
    }
    auto committed = w.commit();
    EXPECT_TRUE(committed.has_value()) << committed.error().to_string();
    w.wait_merging_threads();
  }
  // Merges drop deleted documents; deletes after the last merge leave
  // every segment with some.
  for (size_t n = 150; n > 0; --n) w.delete_term(Term::from_field_u64(c->id, rng() % next_id));
  auto committed = w.commit();
  EXPECT_TRUE(committed.has_value()) << committed.error().to_string();
  auto reader = IndexReaderBuilder(*c->index).reload_policy(ReloadPolicy::Manual).try_into();
  EXPECT_TRUE(reader.has_value()) << reader.error().to_string();
  if (!reader) return nullptr;
  c->reader.emplace(std::move(reader).value());
  const Searcher s = c->searcher();
  c->segments = s.segment_readers().size();
  for (const auto& segment : s.segment_readers()) {
    c->alive += segment->num_docs();
    c->deleted += segment->num_deleted_docs();
    c->largest_segment = std::max(c->largest_segment, segment->max_doc());
  }
  return c;
}

// --- the random queries ---

// A random query with a short description for the failure messages.
class QueryGenerator {
 public:
  QueryGenerator(const Corpus& corpus, std::mt19937_64& rng) : c_(corpus), rng_(rng) {}

  QueryPtr query(int depth = 2) {
    const uint64_t roll = rng_() % 100;
    if (depth > 0 && roll < 22) return boolean(depth - 1);
    if (depth > 0 && roll < 28) {
      static constexpr float BOOSTS[] = {0.5f, 2.0f, 3.25f};
      return std::make_unique<BoostQuery>(query(depth - 1), BOOSTS[rng_() % 3]);
    }
    switch (rng_() % 12) {
      case 0:
      case 1:
        return term();
      case 2:
        return phrase();
      case 3:
        return fuzzy();
      case 4:
        return regex();
      case 5:
        return prefix_query(c_.body, random_prefix(), rng_() % 2 == 0);
      case 6:
        return prefix_query(c_.tag, random_prefix(), rng_() % 2 == 0);
      case 7:
      case 8: {
        const RangeField field = static_cast<RangeField>(rng_() % RANGE_FIELDS);
        auto [a, b] = ordered_pair(field);
        return range(field, a, b, rng_() % 2 == 0, rng_() % 2 == 0);
      }
      case 9:
        return json_term();
      case 10:
        return std::make_unique<AllQuery>();
      default:
        return term();
    }
  }

  std::string word() { return c_.vocabulary[rng_() % (rng_() % 2 ? 10 : c_.vocabulary.size())]; }

  // A prefix of a vocabulary word, or a random string of the alphabet.
  std::string random_prefix() {
    if (rng_() % 4 == 0) {
      std::string p;
      for (size_t n = 1 + rng_() % 3; n > 0; --n) p += ALPHABET[rng_() % ALPHABET_LEN];
      return p;
    }
    const std::string w = word();
    return w.substr(0, 1 + rng_() % w.size());
  }

  // A prefix query as the service builds it (an escaped regex and ".*"),
  // or the fuzzy prefix of distance 0.
  QueryPtr prefix_query(Field field, const std::string& prefix, bool fuzzy) const {
    if (fuzzy)
      return std::make_unique<FuzzyTermQuery>(Term::from_field_text(field, prefix), 0, true, true);
    return std::make_unique<RegexQuery>(RegexQuery::from_pattern(prefix + ".*", field).value());
  }

  // Range fields: single-valued u64, multi-valued i64, raw text fast field,
  // text without a fast field (term dictionary), JSON i64 leaf (fast).
  enum RangeField { Num, Vals, Tag, Body, JsonN, RANGE_FIELDS };

  static bool single_valued(RangeField field) { return field == Num || field == JsonN; }

  // A value of the field's domain, as a number (text: a rank into an
  // ordered list of strings).
  int64_t range_value(RangeField field) {
    switch (field) {
      case Num:
        return static_cast<int64_t>(rng_() % 220);
      case Vals:
        return static_cast<int64_t>(rng_() % 121) - 60;
      case JsonN:
        return static_cast<int64_t>(rng_() % 221) - 110;
      case Tag:
      case Body:
        return static_cast<int64_t>(rng_() % text_points().size());
      case RANGE_FIELDS:
        break;
    }
    return 0;
  }

  std::pair<int64_t, int64_t> ordered_pair(RangeField field) {
    int64_t a = range_value(field), b = range_value(field);
    if (a > b) std::swap(a, b);
    return {a, b};
  }

  Term range_term(RangeField field, int64_t v) const {
    switch (field) {
      case Num:
        return Term::from_field_u64(c_.num, static_cast<uint64_t>(v));
      case Vals:
        return Term::from_field_i64(c_.vals, v);
      case Tag:
        return Term::from_field_text(c_.tag, text_points()[static_cast<size_t>(v)]);
      case Body:
        return Term::from_field_text(c_.body, text_points()[static_cast<size_t>(v)]);
      case JsonN:
      case RANGE_FIELDS:
        break;
    }
    Term term = Term::from_field_json_path(c_.attrs, "n", false);
    term.append_type_and_fast_value(v);
    return term;
  }

  // [a, b) or [a, b], each end optionally absent.
  QueryPtr range(RangeField field, std::optional<int64_t> lower, std::optional<int64_t> upper,
                 bool lower_included = true, bool upper_included = false) const {
    auto bound = [&](std::optional<int64_t> v, bool included) {
      if (!v) return Bound<Term>::unbounded();
      return included ? Bound<Term>::included(range_term(field, *v))
                      : Bound<Term>::excluded(range_term(field, *v));
    };
    if (!lower && !upper) lower = range_value_min(field);
    return std::make_unique<RangeQuery>(bound(lower, lower_included), bound(upper, upper_included));
  }

  static int64_t range_value_min(RangeField field) {
    switch (field) {
      case Vals:
        return -60;
      case JsonN:
        return -110;
      default:
        return 0;
    }
  }

  // Sorted strings of the alphabet, used as text range bounds.
  const std::vector<std::string>& text_points() const {
    static const std::vector<std::string> points = [] {
      std::vector<std::string> out = {"",   "a", "aa", "ab", "abc", "b",  "bb", "bd",  "c", "cab",
                                      "cc", "d", "dd", "de", "e",   "ea", "ee", "eee", "f"};
      std::sort(out.begin(), out.end());
      return out;
    }();
    return points;
  }

 private:
  QueryPtr term() {
    switch (rng_() % 3) {
      case 0:
        return std::make_unique<TermQuery>(Term::from_field_text(c_.tag, word()),
                                           IndexRecordOption::WithFreqs);
      case 1:
        return std::make_unique<TermQuery>(Term::from_field_u64(c_.num, rng_() % 200),
                                           IndexRecordOption::Basic);
      default:
        return std::make_unique<TermQuery>(Term::from_field_text(c_.body, word()),
                                           IndexRecordOption::WithFreqs);
    }
  }

  QueryPtr json_term() {
    Term term = Term::from_field_json_path(c_.attrs, "s", false);
    term.append_type_and_str(word());
    return std::make_unique<TermQuery>(term, IndexRecordOption::WithFreqs);
  }

  QueryPtr phrase() {
    std::vector<Term> terms;
    for (size_t n = 2 + rng_() % 2; n > 0; --n)
      terms.push_back(Term::from_field_text(c_.body, word()));
    return std::make_unique<PhraseQuery>(
        PhraseQuery::from_terms(std::move(terms), static_cast<uint32_t>(rng_() % 3)).value());
  }

  QueryPtr fuzzy() {
    const Field field = rng_() % 2 ? c_.body : c_.tag;
    return std::make_unique<FuzzyTermQuery>(Term::from_field_text(field, word()),
                                            static_cast<uint8_t>(rng_() % 3), rng_() % 2 == 0,
                                            rng_() % 3 == 0);
  }

  QueryPtr regex() {
    static const char* PATTERNS[] = {"a.*",     "[abc]+d?", "(ab|cd)*e", "a{2,3}.*",
                                     ".*b.*",   "[^a]*",    "e|ee|eee",  "(a|b)(c|d).*",
                                     "d[a-c]*", "(a|aa)*b", ".",         "..?"};
    const Field field = rng_() % 2 ? c_.body : c_.tag;
    return std::make_unique<RegexQuery>(
        RegexQuery::from_pattern(PATTERNS[rng_() % 12], field).value());
  }

  QueryPtr boolean(int depth) {
    std::vector<BooleanQuery::Clause> clauses;
    size_t shoulds = 0;
    for (size_t n = 1 + rng_() % 4; n > 0; --n) {
      const uint64_t roll = rng_() % 10;
      const Occur occur = roll < 4 ? Occur::Should : roll < 8 ? Occur::Must : Occur::MustNot;
      shoulds += occur == Occur::Should;
      clauses.emplace_back(occur, query(depth));
    }
    if (shoulds > 1 && rng_() % 4 == 0) {
      return std::make_unique<BooleanQuery>(std::move(clauses), 1 + rng_() % shoulds);
    }
    return std::make_unique<BooleanQuery>(std::move(clauses));
  }

  const Corpus& c_;
  std::mt19937_64& rng_;
};

QueryPtr both(const Query& a, Occur occur_a, const Query& b, Occur occur_b) {
  std::vector<BooleanQuery::Clause> clauses;
  clauses.emplace_back(occur_a, a.box_clone());
  clauses.emplace_back(occur_b, b.box_clone());
  return std::make_unique<BooleanQuery>(std::move(clauses));
}

// --- the checker ---

// One observation may be corrupted on purpose, to show that the checks
// report it.
enum class Corruption {
  None,
  CountOfAndNot,    // count(q AND NOT f) one too high
  DocOfOrSelf,      // a document added to q OR q
  DropFromPage,     // the last hit of a page lost
  SwapRanked,       // two hits of different scores swapped in the full list
  SplitRangeCount,  // count of [a, b) one too high
  PrefixExtension,  // a document added to prefix(p + c)
};

class Checker {
 public:
  Checker(const Corpus& corpus, Corruption corruption = Corruption::None)
      : c_(corpus), searcher_(corpus.searcher()), corruption_(corruption) {}

  const std::vector<std::string>& violations() const { return violations_; }
  size_t nonempty_pairs() const { return nonempty_pairs_; }
  size_t ranked_lists() const { return ranked_lists_; }

  // Every relation between q and f.
  void check_pair(const Query& q, const Query& f) {
    const std::string context = "q = " + q.debug_string() + "\nf = " + f.debug_string();
    context_ = &context;
    const std::optional<Ranked> q_ranked = ranked(q, total_limit());
    if (!q_ranked) return;
    const DocSet q_docs = to_set(*q_ranked);
    if (!q_docs.empty()) ++nonempty_pairs_;
    check_counts(q, q_docs, "q");
    check_ranked_order(*q_ranked, "q");

    // q = (q AND f) + (q AND NOT f).
    const std::optional<DocSet> f_docs = docs(f);
    const QueryPtr q_and_f = both(q, Occur::Must, f, Occur::Must);
    const QueryPtr q_and_not_f = both(q, Occur::Must, f, Occur::MustNot);
    const std::optional<DocSet> and_docs = docs(*q_and_f);
    const std::optional<DocSet> and_not_docs = docs(*q_and_not_f);
    std::optional<size_t> and_count = count(*q_and_f);
    std::optional<size_t> and_not_count = count(*q_and_not_f);
    if (!f_docs || !and_docs || !and_not_docs || !and_count || !and_not_count) return;
    if (corruption_ == Corruption::CountOfAndNot) ++*and_not_count;
    if (q_docs.size() != *and_count + *and_not_count) {
      fail("count(q) " + std::to_string(q_docs.size()) + " != count(q AND f) " +
           std::to_string(*and_count) + " + count(q AND NOT f) " + std::to_string(*and_not_count));
    }
    DocSet intersection, difference;
    std::set_intersection(q_docs.begin(), q_docs.end(), f_docs->begin(), f_docs->end(),
                          std::inserter(intersection, intersection.end()));
    std::set_difference(q_docs.begin(), q_docs.end(), f_docs->begin(), f_docs->end(),
                        std::inserter(difference, difference.end()));
    expect_same(*and_docs, intersection, "docs(q AND f) vs docs(q) & docs(f)");
    expect_same(*and_not_docs, difference, "docs(q AND NOT f) vs docs(q) - docs(f)");
    check_counts(*q_and_f, *and_docs, "q AND f");

    // q OR q: the same documents, each score doubled; a boost multiplies.
    {
      const QueryPtr q_or_q = both(q, Occur::Should, q, Occur::Should);
      std::optional<Ranked> or_ranked = ranked(*q_or_q, total_limit());
      if (!or_ranked) return;
      if (corruption_ == Corruption::DocOfOrSelf) {
        or_ranked->emplace_back(0.0f, DocAddress{static_cast<SegmentOrdinal>(c_.segments), 0});
      }
      check_scaled(*q_ranked, *or_ranked, 2.0f, "q OR q");
      const BoostQuery boosted(q.box_clone(), 1.5f);
      const std::optional<Ranked> boosted_ranked = ranked(boosted, total_limit());
      if (!boosted_ranked) return;
      check_scaled(*q_ranked, *boosted_ranked, 1.5f, "boost 1.5");
      check_counts(*q_or_q, to_set(*or_ranked), "q OR q");
    }

    // Pages and the top 30, for q and for q OR f (a union of scorers).
    check_pages(q, *q_ranked, "q");
    const QueryPtr q_or_f = both(q, Occur::Should, f, Occur::Should);
    if (const std::optional<Ranked> or_ranked = ranked(*q_or_f, total_limit())) {
      check_ranked_order(*or_ranked, "q OR f");
      DocSet unite = q_docs;
      unite.insert(f_docs->begin(), f_docs->end());
      expect_same(to_set(*or_ranked), unite, "docs(q OR f) vs docs(q) | docs(f)");
      check_pages(*q_or_f, *or_ranked, "q OR f");
    }
    context_ = nullptr;
  }

  // [a, c) = [a, b) + [b, c), with a or c sometimes absent.
  void check_range_split(QueryGenerator& gen, std::mt19937_64& rng) {
    using RangeField = QueryGenerator::RangeField;
    const auto field = static_cast<RangeField>(rng() % QueryGenerator::RANGE_FIELDS);
    int64_t v[3] = {gen.range_value(field), gen.range_value(field), gen.range_value(field)};
    std::sort(v, v + 3);
    const std::optional<int64_t> a = rng() % 5 == 0 ? std::nullopt : std::optional<int64_t>(v[0]);
    const std::optional<int64_t> c = rng() % 5 == 0 ? std::nullopt : std::optional<int64_t>(v[2]);
    const int64_t b = v[1];
    // The whole range must have a bound: without both ends it is [min, ...).
    const std::optional<int64_t> lower =
        a || c ? a : std::optional<int64_t>(QueryGenerator::range_value_min(field));
    const QueryPtr whole = gen.range(field, lower, c);
    const QueryPtr left = gen.range(field, lower, b);
    const QueryPtr right = gen.range(field, b, c);
    const std::string context =
        "range split at " + std::to_string(b) + ": " + whole->debug_string();
    context_ = &context;
    const std::optional<DocSet> whole_docs = docs(*whole);
    const std::optional<DocSet> left_docs = docs(*left);
    const std::optional<DocSet> right_docs = docs(*right);
    std::optional<size_t> left_count = count(*left);
    const std::optional<size_t> right_count = count(*right);
    if (!whole_docs || !left_docs || !right_docs || !left_count || !right_count) return;
    if (corruption_ == Corruption::SplitRangeCount) ++*left_count;
    check_counts(*whole, *whole_docs, "whole range");
    DocSet unite = *left_docs;
    unite.insert(right_docs->begin(), right_docs->end());
    expect_same(*whole_docs, unite, "docs([a,c)) vs docs([a,b)) | docs([b,c))");
    if (QueryGenerator::single_valued(field)) {
      if (whole_docs->size() != *left_count + *right_count) {
        fail("count([a,c)) " + std::to_string(whole_docs->size()) + " != count([a,b)) " +
             std::to_string(*left_count) + " + count([b,c)) " + std::to_string(*right_count));
      }
    } else if (whole_docs->size() > *left_count + *right_count) {
      fail("count([a,c)) above the sum of its halves");
    }
    if (!whole_docs->empty()) ++nonempty_splits_;
    context_ = nullptr;
  }

  // prefix(p) = term(p) | prefix(p + c) for every letter c; the regex and
  // fuzzy forms agree; a longer prefix matches a subset.
  void check_prefix(QueryGenerator& gen, std::mt19937_64& rng) {
    const Field field = rng() % 2 ? c_.body : c_.tag;
    const std::string p = gen.random_prefix();
    const std::string context = "prefix \"" + p + "\" on field " + std::to_string(field.field_id());
    context_ = &context;
    const std::optional<DocSet> regex_docs = docs(*gen.prefix_query(field, p, false));
    const std::optional<DocSet> fuzzy_docs = docs(*gen.prefix_query(field, p, true));
    const std::optional<DocSet> exact =
        docs(TermQuery(Term::from_field_text(field, p), IndexRecordOption::Basic));
    if (!regex_docs || !fuzzy_docs || !exact) return;
    expect_same(*regex_docs, *fuzzy_docs, "regex prefix vs fuzzy prefix of distance 0");
    DocSet unite = *exact;
    for (size_t i = 0; i < ALPHABET_LEN; ++i) {
      std::optional<DocSet> longer = docs(*gen.prefix_query(field, p + ALPHABET[i], i % 2 == 0));
      if (!longer) return;
      if (corruption_ == Corruption::PrefixExtension && i == 0) {
        longer->insert(DocAddress{static_cast<SegmentOrdinal>(c_.segments), 0});
      }
      if (!std::includes(regex_docs->begin(), regex_docs->end(), longer->begin(), longer->end())) {
        fail("prefix \"" + p + ALPHABET[i] + "\" " + describe(*longer) + " not within prefix \"" +
             p + "\" " + describe(*regex_docs));
      }
      unite.insert(longer->begin(), longer->end());
    }
    expect_same(*regex_docs, unite, "prefix(p) vs term(p) | prefix(p + c) over the alphabet");
    if (!regex_docs->empty()) ++nonempty_prefixes_;
    context_ = nullptr;
  }

  // Fuzzy sets grow with the distance; regex "x|y" unites regex x and y.
  void check_fuzzy_and_regex(QueryGenerator& gen, std::mt19937_64& rng) {
    const Field field = rng() % 2 ? c_.body : c_.tag;
    const std::string w = gen.word();
    const bool transposition = rng() % 2 == 0;
    const bool prefix = rng() % 3 == 0;
    const std::string context = "fuzzy \"" + w + "\"";
    context_ = &context;
    std::optional<DocSet> previous;
    for (uint8_t distance = 0; distance <= 2; ++distance) {
      const std::optional<DocSet> now =
          docs(FuzzyTermQuery(Term::from_field_text(field, w), distance, transposition, prefix));
      if (!now) return;
      if (previous &&
          !std::includes(now->begin(), now->end(), previous->begin(), previous->end())) {
        fail("fuzzy distance " + std::to_string(distance) + " lost documents of distance " +
             std::to_string(distance - 1));
      }
      previous = now;
    }
    static const char* PARTS[] = {"a.*", "b", "[cd]e?", "e.", "(ab)+", "d.*a"};
    const std::string x = PARTS[rng() % 6], y = PARTS[rng() % 6];
    const std::string regex_context = "regex " + x + " | " + y;
    context_ = &regex_context;
    const std::optional<DocSet> xy = docs(RegexQuery::from_pattern(x + "|" + y, field).value());
    const std::optional<DocSet> x_docs = docs(RegexQuery::from_pattern(x, field).value());
    const std::optional<DocSet> y_docs = docs(RegexQuery::from_pattern(y, field).value());
    if (!xy || !x_docs || !y_docs) return;
    DocSet unite = *x_docs;
    unite.insert(y_docs->begin(), y_docs->end());
    expect_same(*xy, unite, "docs(x|y) vs docs(x) | docs(y)");
    context_ = nullptr;
  }

  size_t nonempty_splits() const { return nonempty_splits_; }
  size_t nonempty_prefixes() const { return nonempty_prefixes_; }

 private:
  size_t total_limit() const { return static_cast<size_t>(c_.alive) + 1; }

  void fail(const std::string& what) {
    violations_.push_back(what + (context_ != nullptr ? "\n" + *context_ : std::string()));
  }

  std::optional<Ranked> ranked(const Query& query, size_t limit, size_t offset = 0) {
    auto result = searcher_.search(query, TopDocs::with_limit(limit).and_offset(offset));
    if (!result) {
      fail("search failed: " + result.error().to_string() + " for " + query.debug_string());
      return std::nullopt;
    }
    return std::move(result).value();
  }

  std::optional<size_t> count(const Query& query) {
    auto result = searcher_.search(query, Count());
    if (!result) {
      fail("count failed: " + result.error().to_string() + " for " + query.debug_string());
      return std::nullopt;
    }
    return *result;
  }

  std::optional<DocSet> docs(const Query& query) {
    std::optional<Ranked> all = ranked(query, total_limit());
    if (!all) return std::nullopt;
    return to_set(*all);
  }

  static DocSet to_set(const Ranked& ranked) {
    DocSet out;
    for (const auto& [score, address] : ranked) out.insert(address);
    return out;
  }

  void expect_same(const DocSet& got, const DocSet& want, const std::string& what) {
    if (got == want) return;
    DocSet extra, missing;
    std::set_difference(got.begin(), got.end(), want.begin(), want.end(),
                        std::inserter(extra, extra.end()));
    std::set_difference(want.begin(), want.end(), got.begin(), got.end(),
                        std::inserter(missing, missing.end()));
    fail(what + ": extra " + describe(extra) + ", missing " + describe(missing));
  }

  // The Count collector and Query::count agree with the full list.
  void check_counts(const Query& query, const DocSet& all, const std::string& what) {
    const std::optional<size_t> collected = count(query);
    if (!collected) return;
    if (*collected != all.size()) {
      fail(what + ": Count " + std::to_string(*collected) + " != ranked list size " +
           std::to_string(all.size()));
    }
    auto counted = query.count(searcher_);
    if (!counted) {
      fail(what + ": Query::count failed: " + counted.error().to_string());
    } else if (*counted != all.size()) {
      fail(what + ": Query::count " + std::to_string(*counted) + " != ranked list size " +
           std::to_string(all.size()));
    }
  }

  // Scores never increase; equal scores come by increasing address; no
  // address twice.
  void check_ranked_order(const Ranked& list, const std::string& what) {
    if (list.size() > 1) ++ranked_lists_;
    for (size_t i = 1; i < list.size(); ++i) {
      const auto& [prev_score, prev] = list[i - 1];
      const auto& [score, address] = list[i];
      if (score > prev_score || (score == prev_score && !(prev < address))) {
        std::ostringstream out;
        out << what << ": hit " << i << " " << describe(address) << " score " << score << " after "
            << describe(prev) << " score " << prev_score;
        fail(out.str());
        return;
      }
    }
  }

  // `scaled` holds the documents of `base`, each score multiplied by
  // `factor` (within float rounding), in the same order.
  void check_scaled(const Ranked& base, const Ranked& scaled, float factor,
                    const std::string& what) {
    expect_same(to_set(scaled), to_set(base), what + " documents");
    if (scaled.size() != base.size()) return;
    for (size_t i = 0; i < base.size(); ++i) {
      const float want = base[i].first * factor;
      if (std::fabs(scaled[i].first - want) > 1e-5f * std::max(1.0f, std::fabs(want))) {
        std::ostringstream out;
        out << what << ": hit " << i << " " << describe(scaled[i].second) << " score "
            << scaled[i].first << ", expected " << want << " at " << describe(base[i].second);
        fail(out.str());
        return;
      }
    }
  }

  // Pages of 10 concatenate to the top 30, which is the head of the full
  // ranked list.
  void check_pages(const Query& query, Ranked full, const std::string& what) {
    if (corruption_ == Corruption::SwapRanked) {
      for (size_t i = 1; i < full.size(); ++i) {
        if (full[i].first != full[i - 1].first) {
          std::swap(full[i], full[i - 1]);
          break;
        }
      }
      check_ranked_order(full, what + " (corrupted)");
    }
    const std::optional<Ranked> top = ranked(query, PAGE * PAGES);
    if (!top) return;
    check_ranked_order(*top, what + " top 30");
    Ranked pages;
    for (size_t page = 0; page < PAGES; ++page) {
      std::optional<Ranked> one = ranked(query, PAGE, page * PAGE);
      if (!one) return;
      if (corruption_ == Corruption::DropFromPage && page == 1 && !one->empty()) one->pop_back();
      if (one->size() > PAGE) fail(what + ": page of " + std::to_string(one->size()) + " hits");
      pages.insert(pages.end(), one->begin(), one->end());
    }
    Ranked head(full.begin(),
                full.begin() + static_cast<std::ptrdiff_t>(std::min(full.size(), PAGE * PAGES)));
    compare_lists(pages, *top, what + ": pages 0, 10, 20 vs top 30");
    compare_lists(*top, head, what + ": top 30 vs head of the full list");
  }

  void compare_lists(const Ranked& got, const Ranked& want, const std::string& what) {
    for (size_t i = 0; i < std::max(got.size(), want.size()); ++i) {
      if (i >= got.size() || i >= want.size() || got[i] != want[i]) {
        std::ostringstream out;
        out << what << ": differ at hit " << i << " (" << got.size() << " vs " << want.size()
            << " hits)";
        if (i < got.size()) out << " got " << describe(got[i].second) << " score " << got[i].first;
        if (i < want.size())
          out << " want " << describe(want[i].second) << " score " << want[i].first;
        fail(out.str());
        return;
      }
    }
  }

  const Corpus& c_;
  Searcher searcher_;
  Corruption corruption_;
  const std::string* context_ = nullptr;
  std::vector<std::string> violations_;
  size_t nonempty_pairs_ = 0;
  size_t ranked_lists_ = 0;
  size_t nonempty_splits_ = 0;
  size_t nonempty_prefixes_ = 0;
};

class MetamorphicSearchTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The writer's commit and merge lines would drown the report.
    log::install(false, {log::Directive{"", spdlog::level::warn}});
    seed_ = test_seed();
    std::printf("random test seed: 0x%llx (VESK_METAMORPHIC_SEED replays it)\n",
                static_cast<unsigned long long>(seed_));
    corpus_ = build_corpus(seed_).release();
    if (corpus_ != nullptr) {
      std::printf("corpus: %zu segments, %llu alive documents, %llu deleted\n", corpus_->segments,
                  static_cast<unsigned long long>(corpus_->alive),
                  static_cast<unsigned long long>(corpus_->deleted));
    }
  }
  static void TearDownTestSuite() {
    delete corpus_;
    corpus_ = nullptr;
  }

  void SetUp() override { ASSERT_NE(corpus_, nullptr) << "the corpus could not be built"; }

  // Runs `pairs` rounds of every relation from `seed` under `corruption`.
  static Checker run(size_t pairs, uint64_t seed, Corruption corruption) {
    std::mt19937_64 rng(seed);
    QueryGenerator gen(*corpus_, rng);
    Checker checker(*corpus_, corruption);
    for (size_t i = 0; i < pairs; ++i) {
      const QueryPtr q = gen.query();
      const QueryPtr f = gen.query();
      checker.check_pair(*q, *f);
      checker.check_range_split(gen, rng);
      checker.check_prefix(gen, rng);
      if (i % 4 == 0) checker.check_fuzzy_and_regex(gen, rng);
    }
    return checker;
  }

  static uint64_t seed_;
  static Corpus* corpus_;
};

uint64_t MetamorphicSearchTest::seed_ = 0;
Corpus* MetamorphicSearchTest::corpus_ = nullptr;

TEST_F(MetamorphicSearchTest, CorpusHasSegmentsDeletesAndMerges) {
  EXPECT_GE(corpus_->segments, 3u);
  EXPECT_GT(corpus_->deleted, 0u);
  // No batch holds 320 documents: a segment this large is a merge's output.
  EXPECT_GE(corpus_->largest_segment, 320u);
  EXPECT_EQ(corpus_->searcher().search(AllQuery(), Count()).value(), corpus_->alive);
}

TEST_F(MetamorphicSearchTest, RelationsHoldOnRandomQueryPairs) {
  const size_t pairs = long_tests() ? LONG_PAIRS : SHORT_PAIRS;
  std::printf("%zu query pairs\n", pairs);
  const Checker checker = run(pairs, seed_ + 1, Corruption::None);
  for (size_t i = 0; i < std::min<size_t>(checker.violations().size(), 10); ++i) {
    ADD_FAILURE() << checker.violations()[i];
  }
  EXPECT_TRUE(checker.violations().empty()) << checker.violations().size() << " violations";
  std::printf(
      "%zu pairs with q non-empty, %zu ranked lists, %zu non-empty range splits, %zu "
      "non-empty prefixes\n",
      checker.nonempty_pairs(), checker.ranked_lists(), checker.nonempty_splits(),
      checker.nonempty_prefixes());
  // The relations were checked on answers with something in them.
  EXPECT_GT(checker.nonempty_pairs(), pairs / 3);
  EXPECT_GT(checker.ranked_lists(), pairs / 3);
  EXPECT_GT(checker.nonempty_splits(), pairs / 3);
  EXPECT_GT(checker.nonempty_prefixes(), pairs / 3);
}

// Negative control: each corrupted observation is reported, so the checks
// can fail.
TEST_F(MetamorphicSearchTest, CorruptedObservationsAreReported) {
  struct Row {
    const char* name;
    Corruption corruption;
  };
  const Row rows[] = {
      {"count of q AND NOT f", Corruption::CountOfAndNot},
      {"document added to q OR q", Corruption::DocOfOrSelf},
      {"hit dropped from a page", Corruption::DropFromPage},
      {"hits of different scores swapped", Corruption::SwapRanked},
      {"count of a range half", Corruption::SplitRangeCount},
      {"document added to a longer prefix", Corruption::PrefixExtension},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Checker checker = run(10, seed_ + 2, row.corruption);
    EXPECT_FALSE(checker.violations().empty());
  }
  EXPECT_TRUE(run(10, seed_ + 2, Corruption::None).violations().empty());
}

}  // namespace
}  // namespace morvane
