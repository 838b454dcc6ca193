// Fuzzy, regular-expression, prefix and range queries over segments written
// by the SegmentWriter (several segments, deletions, multi-valued fields, a
// JSON field), checked against brute-force models that share no code with
// the automata or the columns: an edit distance table, std::regex, and
// direct comparisons of the generated values. Also the refusals with their
// texts, constant and boosted scores, and pathological inputs that must
// simply finish.
//
// g++ 12 reports false maybe-uninitialized warnings inside <regex> when
// optimizing; the model's std::regex use is sound.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "morvane/collector/count.h"
#include "morvane/collector/search.h"
#include "morvane/collector/top_docs.h"
#include "morvane/common/bit_set.h"
#include "morvane/directory/ram_directory.h"
#include "morvane/index/index.h"
#include "morvane/index/segment.h"
#include "morvane/indexer/publish.h"
#include "morvane/query/boolean_query.h"
#include "morvane/query/boost_query.h"
#include "morvane/query/fuzzy_term_query.h"
#include "morvane/query/range_query.h"
#include "morvane/query/regex_query.h"
#include "morvane/query/term_query.h"
#include "morvane/reader/index_reader.h"
#include "morvane/schema/schema.h"

namespace morvane {
namespace {

using collector::Count;
using collector::TopDocs;
using query::BooleanQuery;
using query::BoostQuery;
using query::FuzzyTermQuery;
using query::Occur;
using query::Query;
using query::RangeQuery;
using query::RegexQuery;

// Fixed seed, printed at suite setup, so the generated corpus and every query set are
// reproducible.
constexpr uint32_t SEED = 20261216;

// --- brute-force models ---

std::u32string decode_utf8(const std::string& s) {
  // Reads the length from the lead byte alone (below 0x80 one byte, below 0xE0 two, below 0xF0
  // three, else four) and assumes well-formed input, which the corpus's own strings are.
  std::u32string out;
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    const size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    // The lead byte keeps its low 7-len bits: for len 2, 0x7F >> 2 = 0x1F leaves five bits; a
    // one-byte character is used whole.
    char32_t c = len == 1 ? b : b & (0x7F >> len);
    // Each continuation byte adds its low six bits, so a two-byte sequence yields 5 + 6 = 11 bits.
    for (size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(c);
    i += len;
  }
  return out;
}

// Edit distances from every prefix of `word` to the whole of `query`
// (insertions, deletions, substitutions; with `transposition`, a swap of
// two adjacent characters costs one, as in the restricted edit distance).
std::vector<uint32_t> prefix_distances(const std::u32string& word, const std::u32string& query,
                                       bool transposition) {
  // d[i][j] is the distance between the first i characters of word and the first j of query.
  const size_t n = word.size(), m = query.size();
  std::vector<std::vector<uint32_t>> d(n + 1, std::vector<uint32_t>(m + 1));
  // Against an empty string the cost is the other side's length: i deletions or j insertions.
  for (size_t i = 0; i <= n; ++i) d[i][0] = static_cast<uint32_t>(i);
  for (size_t j = 0; j <= m; ++j) d[0][j] = static_cast<uint32_t>(j);
  for (size_t i = 1; i <= n; ++i) {
    for (size_t j = 1; j <= m; ++j) {
      const uint32_t cost = word[i - 1] == query[j - 1] ? 0 : 1;
      // Cheapest of deletion, insertion, and match or substitution.
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      // Adjacent swap: word "ba" against query "ab" gets d[2][2] = d[0][0] + 1 = 1 instead of 2.
      if (transposition && i > 1 && j > 1 && word[i - 1] == query[j - 2] &&
          word[i - 2] == query[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  std::vector<uint32_t> last(n + 1);
  // Entry n is the whole word; smaller entries are its prefixes, used by prefix mode.
  for (size_t i = 0; i <= n; ++i) last[i] = d[i][m];
  return last;
}

bool fuzzy_matches(const std::string& word, const std::string& query, uint32_t distance,
                   bool transposition, bool prefix) {
  const std::vector<uint32_t> dist =
      prefix_distances(decode_utf8(word), decode_utf8(query), transposition);
  if (!prefix) return dist.back() <= distance;
  // Any prefix may match, the empty one included: "abcde" matches "abc" at distance 0, and the
  // empty query matches every word, since last[0] = 0.
  return *std::min_element(dist.begin(), dist.end()) <= distance;
}

// --- the corpus ---

struct ModelDoc {
  std::vector<std::string> words;  // "word": raw text, indexed and fast, 1 to 3 values
  std::vector<uint64_t> nums;      // "num": u64 indexed and fast, 0 to 2 values
  std::optional<int64_t> sig;      // "sig": i64, indexed only
  double ratio = 0;                // "ratio": f64 fast
  bool flag = false;               // "flag": bool fast
  int64_t when_secs = 0;           // "when": date fast
  uint8_t ip_last = 0;             // "ip": 10.0.0.<ip_last>, fast
  long double json_n = 0;          // attrs.n: i64, u64 or f64 by segment
  std::string json_s;              // attrs.s: text
  // Cleared for the documents deleted in the first two segments; expected() skips them.
  bool alive = true;
};

// Number type of attrs.n per segment: segment 0 I64, segment 1 U64, segment 2 F64.
enum class JsonKind { I64, U64, F64 };

// Builds one indexed corpus with its model once for the whole suite; each test compares search
// results with the documents the model predicts.
class AutomatonRangeSearchTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::printf("random test seed: %u\n", SEED);
    fixture_ = new Fixture();
  }
  static void TearDownTestSuite() {
    delete fixture_;
    fixture_ = nullptr;
  }

  // Owns the schema fields, the RAM index, the per-segment model parallel to the written
  // documents, the vocabulary and the reader opened after publishing.
  struct Fixture {
    Field word, label, num, sig, ratio, flag, when, ip, attrs, attrs_nf;
    std::optional<Index> index;
    // model[s][d] describes document d of segment s in the order added, so its indices are the
    // segment's DocIds.
    std::vector<std::vector<ModelDoc>> model;
    std::vector<std::string> vocabulary;
    std::optional<IndexReader> reader;
    // Incremented for each added document, each delete commit and the publish, so opstamps
    // strictly increase.
    Opstamp opstamp = 1;

    Fixture() {
      SchemaBuilder builder;
      TextOptions raw;
      raw.set_indexing_options(
          TextFieldIndexing().set_index_option(IndexRecordOption::Basic).set_tokenizer("raw"));
      // Raw tokenizing makes each value one whole term; being fast gives ranges an ordinal column
      // to use.
      word = builder.add_text_field("word", TextOptions(raw).set_fast("raw")).value();
      // label holds only the first word and is not fast, so its ranges go through the term
      // dictionary.
      label = builder.add_text_field("label", raw).value();
      num = builder.add_u64_field("num", NumericOptions().set_indexed().set_fast()).value();
      // Indexed but not fast: sig ranges use the term dictionary range.
      sig = builder.add_i64_field("sig", NumericOptions().set_indexed()).value();
      ratio = builder.add_f64_field("ratio", NumericOptions().set_indexed().set_fast()).value();
      flag = builder.add_bool_field("flag", NumericOptions().set_indexed().set_fast()).value();
      when = builder.add_date_field("when", DateOptions().set_indexed().set_fast()).value();
      ip = builder.add_ip_addr_field("ip", IpAddrOptions().set_indexed().set_fast()).value();
      JsonObjectOptions json;
      json.set_indexing_options(
          TextFieldIndexing().set_index_option(IndexRecordOption::Basic).set_tokenizer("raw"));
      // attrs and attrs_nf receive the same objects; only attrs is fast, which JSON ranges
      // require.
      attrs = builder.add_json_field("attrs", JsonObjectOptions(json).set_fast("raw")).value();
      attrs_nf = builder.add_json_field("attrs_nf", json).value();
      index.emplace(IndexBuilder()
                        .schema(std::move(builder).build().value())
                        .create(std::make_unique<RamDirectory>())
                        .value());

      std::mt19937_64 rng(SEED);
      // Five ASCII letters and one two-byte UTF-8 sequence, so distances must count characters,
      // not bytes.
      const std::vector<std::string> letters = {"a", "b", "c", "d", "e", "\xC3\xA9"};
      std::set<std::string> words;
      // 120 distinct words of 1 to 6 letters; the set removes duplicates and sorts bytewise, so
      // vocabulary is sorted.
      while (words.size() < 120) {
        std::string w;
        for (size_t n = 1 + rng() % 6; n > 0; --n) w += letters[rng() % letters.size()];
        words.insert(w);
      }
      vocabulary.assign(words.begin(), words.end());

      const JsonKind kinds[] = {JsonKind::I64, JsonKind::U64, JsonKind::F64};
      const uint32_t sizes[] = {300, 200, 150};
      std::vector<SegmentMeta> metas;
      for (size_t s = 0; s < 3; ++s) {
        std::vector<ModelDoc> docs;
        std::vector<indexer::AddOperation> operations;
        for (uint32_t d = 0; d < sizes[s]; ++d) {
          ModelDoc m;
          for (size_t n = 1 + rng() % 3; n > 0; --n) {
            m.words.push_back(vocabulary[rng() % vocabulary.size()]);
          }
          // The last segment holds no "num" at all.
          if (s < 2) {
            // Zero to two values in 0..39 for each document of segments 0 and 1.
            for (size_t n = rng() % 3; n > 0; --n) m.nums.push_back(rng() % 40);
          }
          // About three documents in four get a sig in -20..20; the rest have none.
          if (rng() % 4 != 0) m.sig = static_cast<int64_t>(rng() % 41) - 20;
          // 17 quarter steps from -2.0 to 2.0.
          m.ratio = static_cast<double>(rng() % 17) / 4.0 - 2.0;
          m.flag = rng() % 3 == 0;
          // One of six whole hours from a fixed base.
          m.when_secs = 1'700'000'000 + static_cast<int64_t>(rng() % 6) * 3600;
          // Last octet 0..9; the range test draws up to 11 to reach beyond it.
          m.ip_last = static_cast<uint8_t>(rng() % 10);
          m.json_s = vocabulary[rng() % vocabulary.size()];
          CompactDoc doc;
          for (const std::string& w : m.words) doc.add_text(word, w);
          doc.add_text(label, m.words.front());
          for (uint64_t v : m.nums) doc.add_u64(num, v);
          if (m.sig) doc.add_i64(sig, *m.sig);
          doc.add_f64(ratio, m.ratio);
          doc.add_bool(flag, m.flag);
          doc.add_date(when, DateTime::from_timestamp_secs(m.when_secs));
          doc.add_ip_addr(ip, Ipv6Addr::from_ipv4(10, 0, 0, m.ip_last));
          // Overwritten by every case of the switch below.
          OwnedValue n_value = OwnedValue::from_i64(0);
          switch (kinds[s]) {
            case JsonKind::I64: {
              // I64 segment: whole numbers -50..50.
              const int64_t v = static_cast<int64_t>(rng() % 101) - 50;
              m.json_n = v;
              n_value = OwnedValue::from_i64(v);
              break;
            }
            case JsonKind::U64: {
              // U64 segment: 0..999.
              const uint64_t v = rng() % 1000;
              m.json_n = v;
              n_value = OwnedValue::from_u64(v);
              break;
            }
            case JsonKind::F64: {
              // F64 segment: quarters from -50 to 50.
              const double v = static_cast<double>(static_cast<int64_t>(rng() % 401) - 200) / 4.0;
              m.json_n = v;
              n_value = OwnedValue::from_f64(v);
              break;
            }
          }
          OwnedValue object = OwnedValue::from_object(OwnedValue::Object{
              {"n", n_value}, {"s", OwnedValue::from_str(m.json_s)}});
          doc.add_field_value(attrs, object);
          doc.add_field_value(attrs_nf, object);
          operations.push_back(indexer::AddOperation{opstamp++, std::move(doc)});
          docs.push_back(std::move(m));
        }
        // Each segment is written from its own batch of add operations.
        auto meta = indexer::write_segment(*index, operations);
        EXPECT_TRUE(meta.has_value()) << meta.error().to_string();
        metas.push_back(std::move(meta).value());
        model.push_back(std::move(docs));
      }
      // Deletions in the first two segments.
      for (size_t s = 0; s < 2; ++s) {
        std::set<DocId> deleted;
        // Deletes every fifth document of segment 0 starting at 0 and every sixth of segment 1
        // starting at 1: 60 of 300 and 33 of 200.
        for (DocId d = static_cast<DocId>(s); d < model[s].size(); d += 5 + s) {
          deleted.insert(d);
          model[s][d].alive = false;
        }
        // The alive set starts full over max_doc and loses each deleted id; it is written as the
        // segment's delete component under a new opstamp.
        BitSet alive = BitSet::with_max_value_and_full(metas[s].max_doc());
        for (DocId doc : deleted) alive.remove(doc);
        Segment segment = index->segment(metas[s]).with_delete_meta(
            static_cast<uint32_t>(deleted.size()), opstamp++);
        WritePtr write = segment.open_write(SegmentComponent::Delete).value();
        EXPECT_TRUE(alive.serialize(*write).has_value());
        EXPECT_TRUE(std::move(*write).terminate().has_value());
        // Keeps the meta carrying the delete count and opstamp, so the publish below includes the
        // deletions.
        metas[s] = segment.meta();
      }
      // Publishes all three segments at once; the reader opened next sees them with their
      // deletions.
      EXPECT_TRUE(indexer::publish_segments(*index, metas, opstamp++).has_value());
      reader.emplace(open_reader(*index).value());
    }
  };

  const Fixture& f() const { return *fixture_; }
  Searcher searcher() const { return f().reader->searcher(); }

  // The alive documents matching `pred`, by address. The searcher's
  // segments are in the order they were written.
  template <class Pred>
  std::set<DocAddress> expected(Pred pred) const {
    std::set<DocAddress> out;
    for (size_t s = 0; s < f().model.size(); ++s) {
      for (DocId d = 0; d < f().model[s].size(); ++d) {
        const ModelDoc& m = f().model[s][d];
        // The model's segment index is used as the ordinal, which SegmentsAreInWritingOrder
        // checks.
        if (m.alive && pred(m)) out.insert(DocAddress{static_cast<SegmentOrdinal>(s), d});
      }
    }
    return out;
  }

  // The matching documents, checking that every score is `score` and that
  // the count agrees.
  std::set<DocAddress> found(const Query& query, float score = 1.0f) const {
    const Searcher s = searcher();
    // The limit exceeds the 650 documents, so every match is returned.
    auto top = s.search(query, TopDocs::with_limit(100000));
    EXPECT_TRUE(top.has_value()) << top.error().to_string();
    std::set<DocAddress> out;
    if (!top) return out;
    for (const auto& [got_score, address] : *top) {
      // Exact float equality: fuzzy, regex and range queries all score constantly.
      EXPECT_EQ(got_score, score);
      out.insert(address);
    }
    // The Count collector must agree with the number of distinct addresses.
    EXPECT_EQ(s.search(query, Count()).value(), out.size());
    // Mutable so const helpers can count non-empty results for the tests' closing checks.
    if (!out.empty()) ++nonempty_results_;
    return out;
  }

  // Results with at least one document so far, so that a comparison loop
  // can show it did not only compare empty sets.
  mutable size_t nonempty_results_ = 0;

  static Fixture* fixture_;
};

AutomatonRangeSearchTest::Fixture* AutomatonRangeSearchTest::fixture_ = nullptr;

// Guards what expected() relies on: searcher segment i is model segment i, matched by max_doc 300,
// 200 and 150, which counts deleted documents too.
TEST_F(AutomatonRangeSearchTest, SegmentsAreInWritingOrder) {
  const Searcher s = searcher();
  ASSERT_EQ(s.segment_readers().size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(s.segment_reader(static_cast<SegmentOrdinal>(i)).max_doc(), f().model[i].size());
  }
}

// Sweeps distance 0..2, with and without transposition and prefix mode, over four fixed and six
// vocabulary queries.
TEST_F(AutomatonRangeSearchTest, FuzzyMatchesTheEditDistanceModel) {
  std::mt19937_64 rng(SEED + 1);
  // Vocabulary queries always have a distance-0 hit; the empty query matches every word in prefix
  // mode and, without it, only words no longer than the distance.
  std::vector<std::string> queries = {"", "abc", "\xC3\xA9" "a", "edcba"};
  for (int i = 0; i < 6; ++i) queries.push_back(f().vocabulary[rng() % f().vocabulary.size()]);
  size_t nonempty = 0;
  for (const std::string& text : queries) {
    for (uint8_t distance = 0; distance <= 2; ++distance) {
      for (bool transposition : {false, true}) {
        for (bool prefix : {false, true}) {
          SCOPED_TRACE("query \"" + text + "\" distance " + std::to_string(distance) +
                       " transposition " + std::to_string(transposition) + " prefix " +
                       std::to_string(prefix));
          FuzzyTermQuery query(Term::from_field_text(f().word, text), distance, transposition,
                               prefix);
          const auto want = expected([&](const ModelDoc& m) {
            return std::any_of(m.words.begin(), m.words.end(), [&](const std::string& w) {
              return fuzzy_matches(w, text, distance, transposition, prefix);
            });
          });
          EXPECT_EQ(found(query), want);
          // 10 queries times 12 combinations give 120 comparisons, more than 40 of which must
          // expect a match.
          nonempty += want.empty() ? 0 : 1;
        }
      }
    }
  }
  // The model is not trivially empty.
  EXPECT_GT(nonempty, 40u);
}

// Searches the s path of attrs and checks that only json_s values count, not the word field or the
// n path.
TEST_F(AutomatonRangeSearchTest, FuzzyOnAJsonPathReadsOnlyThatPath) {
  std::mt19937_64 rng(SEED + 2);
  for (int i = 0; i < 5; ++i) {
    const std::string text = f().vocabulary[rng() % f().vocabulary.size()];
    for (uint8_t distance = 0; distance <= 2; ++distance) {
      SCOPED_TRACE("query \"" + text + "\" distance " + std::to_string(distance));
      Term term = Term::from_field_json_path(f().attrs, "s", false);
      term.append_type_and_str(text);
      FuzzyTermQuery query(term, distance, true);
      EXPECT_EQ(found(query), expected([&](const ModelDoc& m) {
                  return fuzzy_matches(m.json_s, text, distance, true, false);
                }));
    }
  }
  // 5 texts times 3 distances give 15 searches; more than 5 must find something.
  EXPECT_GT(nonempty_results_, 5u);
}

TEST_F(AutomatonRangeSearchTest, RegexMatchesStdRegexOnWholeTerms) {
  // ASCII patterns whose only wildcard is ".*", so that std::regex reading
  // bytes agrees with matching characters.
  const std::vector<std::string> patterns = {
      "a.*", "[abc]+d?", "(ab|cd)*e", "a{2,3}.*", ".*b.*", "[^a]*", "e|ee|eee", "(a|b)(c|d).*",
      ".*", "zzz", "d[a-c]*", "(a|aa)*b"};
  for (const std::string& pattern : patterns) {
    SCOPED_TRACE(pattern);
    auto query = RegexQuery::from_pattern(pattern, f().word);
    ASSERT_TRUE(query.has_value()) << query.error().to_string();
    // regex_match requires the whole word to match, as the automaton matches whole terms.
    const std::regex model(pattern);
    EXPECT_EQ(found(*query), expected([&](const ModelDoc& m) {
                return std::any_of(m.words.begin(), m.words.end(), [&](const std::string& w) {
                  return std::regex_match(w, model);
                });
              }));
  }
  // 12 patterns; more than 8 searches must find something, so "zzz" and a few others may be empty.
  EXPECT_GT(nonempty_results_, 8u);
}

TEST_F(AutomatonRangeSearchTest, PrefixPatternsFindTheWordsStartingWithThePrefix) {
  // The empty prefix becomes ".*" and matches every alive document; "q" is outside the letter set
  // and matches none.
  for (const std::string prefix : {"a", "ab", "\xC3\xA9", "cde", "q", ""}) {
    SCOPED_TRACE(prefix);
    auto query = RegexQuery::from_pattern(prefix + ".*", f().word);
    ASSERT_TRUE(query.has_value()) << query.error().to_string();
    EXPECT_EQ(found(*query), expected([&](const ModelDoc& m) {
                return std::any_of(m.words.begin(), m.words.end(), [&](const std::string& w) {
                  // compare clamps the length to w's size, so a word shorter than the prefix
                  // compares unequal.
                  return w.compare(0, prefix.size(), prefix) == 0;
                });
              }));
  }
  EXPECT_GT(nonempty_results_, 3u);
}

// --- ranges ---

template <class T>
struct ModelBound {
  // Included, Excluded or Unbounded; value is ignored when Unbounded.
  BoundKind kind;
  T value;
};

// One bound each side with plain < and <=, so strings compare bytewise and numbers numerically:
// lower excl 3 with upper incl 5 accepts 4 and 5 but not 3.
template <class T>
bool within(const ModelBound<T>& lower, const ModelBound<T>& upper, const T& v) {
  const bool above = lower.kind == BoundKind::Unbounded ||
                     (lower.kind == BoundKind::Included ? lower.value <= v : lower.value < v);
  const bool below = upper.kind == BoundKind::Unbounded ||
                     (upper.kind == BoundKind::Included ? v <= upper.value : v < upper.value);
  return above && below;
}

// Builds the query bound from the field's term made by `make`; an Unbounded kind leaves the switch
// and returns unbounded.
template <class T, class MakeTerm>
Bound<Term> to_bound(const ModelBound<T>& b, MakeTerm make) {
  switch (b.kind) {
    case BoundKind::Included: return Bound<Term>::included(make(b.value));
    case BoundKind::Excluded: return Bound<Term>::excluded(make(b.value));
    case BoundKind::Unbounded: break;
  }
  return Bound<Term>::unbounded();
}

// Trace text such as "incl 3.000000 .. *"; numbers pass through long double so one branch serves
// every number type, bool included.
template <class T>
std::string describe(const ModelBound<T>& lower, const ModelBound<T>& upper) {
  auto one = [](const ModelBound<T>& b) -> std::string {
    if (b.kind == BoundKind::Unbounded) return "*";
    std::string v;
    if constexpr (std::is_same_v<T, std::string>) {
      v = "\"" + b.value + "\"";
    } else {
      v = std::to_string(static_cast<long double>(b.value));
    }
    return (b.kind == BoundKind::Included ? "incl " : "excl ") + v;
  };
  return one(lower) + " .. " + one(upper);
}

// Random bound pairs (never both open) from `values`.
template <class T, class Pick>
std::vector<std::pair<ModelBound<T>, ModelBound<T>>> random_bounds(std::mt19937_64& rng,
                                                                   int count, Pick pick) {
  std::vector<std::pair<ModelBound<T>, ModelBound<T>>> out;
  const BoundKind kinds[] = {BoundKind::Included, BoundKind::Excluded, BoundKind::Unbounded};
  for (int i = 0; i < count; ++i) {
    // Braced initialization evaluates left to right, so the draws stay in a fixed order; kinds and
    // values are independent, so inverted pairs occur and must match nothing.
    ModelBound<T> lower{kinds[rng() % 3], static_cast<T>(pick(rng))};
    ModelBound<T> upper{kinds[rng() % 3], static_cast<T>(pick(rng))};
    // Both open would match every document with a value; making the lower bound Included with its
    // drawn value keeps each pair bounded.
    if (lower.kind == BoundKind::Unbounded && upper.kind == BoundKind::Unbounded) {
      lower.kind = BoundKind::Included;
    }
    out.emplace_back(lower, upper);
  }
  return out;
}

TEST_F(AutomatonRangeSearchTest, RangesMatchTheValueModelForEveryFieldKind) {
  std::mt19937_64 rng(SEED + 3);
  const int rounds = 25;
  const Fixture& fx = f();

  // u64, multi-valued, fast; absent from the last segment.
  for (const auto& [lo, hi] : random_bounds<uint64_t>(
           rng, rounds, [](std::mt19937_64& r) -> uint64_t { return r() % 44; })) {
    SCOPED_TRACE("num " + describe(lo, hi));
    auto make = [&](uint64_t v) { return Term::from_field_u64(fx.num, v); };
    RangeQuery query(to_bound(lo, make), to_bound(hi, make));
    EXPECT_EQ(found(query), expected([&](const ModelDoc& m) {
                // A document matches when any of its values is in range; one without num never
                // does, which covers all of segment 2.
                return std::any_of(m.nums.begin(), m.nums.end(),
                                   [&](uint64_t v) { return within(lo, hi, v); });
              }));
  }
  // i64 indexed only: the term dictionary range.
  for (const auto& [lo, hi] : random_bounds<int64_t>(
           rng, rounds, [](std::mt19937_64& r) { return static_cast<int64_t>(r() % 47) - 23; })) {
    SCOPED_TRACE("sig " + describe(lo, hi));
    auto make = [&](int64_t v) { return Term::from_field_i64(fx.sig, v); };
    RangeQuery query(to_bound(lo, make), to_bound(hi, make));
    // Documents without sig are never in range.
    EXPECT_EQ(found(query),
              expected([&](const ModelDoc& m) { return m.sig && within(lo, hi, *m.sig); }));
  }
  // f64 fast.
  for (const auto& [lo, hi] : random_bounds<double>(rng, rounds, [](std::mt19937_64& r) {
         // Quarters from -2.5 to 2.5, slightly wider than the stored -2..2.
         return static_cast<double>(static_cast<int64_t>(r() % 21) - 10) / 4.0;
       })) {
    SCOPED_TRACE("ratio " + describe(lo, hi));
    auto make = [&](double v) { return Term::from_field_f64(fx.ratio, v); };
    RangeQuery query(to_bound(lo, make), to_bound(hi, make));
    EXPECT_EQ(found(query), expected([&](const ModelDoc& m) { return within(lo, hi, m.ratio); }));
  }
  // bool fast.
  for (const auto& [lo, hi] :
       random_bounds<bool>(rng, 8, [](std::mt19937_64& r) { return r() % 2 == 0; })) {
    SCOPED_TRACE("flag " + describe(lo, hi));
    auto make = [&](bool v) { return Term::from_field_bool(fx.flag, v); };
    RangeQuery query(to_bound(lo, make), to_bound(hi, make));
    EXPECT_EQ(found(query), expected([&](const ModelDoc& m) { return within(lo, hi, m.flag); }));
  }
  // date fast.
  for (const auto& [lo, hi] : random_bounds<int64_t>(rng, rounds, [](std::mt19937_64& r) {
         // Hours 0..6 from the base, one beyond the stored 0..5, sometimes half an hour earlier so
         // bounds fall between stored values.
         return 1'700'000'000 + static_cast<int64_t>(r() % 7) * 3600 - 1800 * (r() % 2);
       })) {
    SCOPED_TRACE("when " + describe(lo, hi));
    auto make = [&](int64_t secs) {
      return Term::from_field_date(fx.when, DateTime::from_timestamp_secs(secs));
    };
    RangeQuery query(to_bound(lo, make), to_bound(hi, make));
    EXPECT_EQ(found(query),
              expected([&](const ModelDoc& m) { return within(lo, hi, m.when_secs); }));
  }
  // Counted after 108 searches: four families of 25 and 8 for flag.
  EXPECT_GT(nonempty_results_, 60u);
  // IP addresses fast.
  for (const auto& [lo, hi] : random_bounds<int>(
           rng, rounds, [](std::mt19937_64& r) { return static_cast<int>(r() % 12); })) {
    SCOPED_TRACE("ip " + describe(lo, hi));
    // The first three octets are fixed, so the model compares last octets only.
    auto make = [&](int last) {
      return Term::from_field_ip_addr(fx.ip,
                                      Ipv6Addr::from_ipv4(10, 0, 0, static_cast<uint8_t>(last)));
    };
    RangeQuery query(to_bound(lo, make), to_bound(hi, make));
    EXPECT_EQ(found(query), expected([&](const ModelDoc& m) {
                return within(lo, hi, static_cast<int>(m.ip_last));
              }));
  }
  // Text: fast (ordinal ranges, multi-valued) and indexed only (term range).
  auto pick_text = [&](std::mt19937_64& r) {
    // A third of the time a single letter a..f; "f" is outside the letter set and sorts after the
    // ASCII words and before those led by the two-byte letter.
    if (r() % 3 == 0) return std::string(1, static_cast<char>('a' + r() % 6));
    return fx.vocabulary[r() % fx.vocabulary.size()];
  };
  for (const auto& [lo, hi] : random_bounds<std::string>(rng, rounds, pick_text)) {
    SCOPED_TRACE("word " + describe(lo, hi));
    auto make_word = [&](const std::string& v) { return Term::from_field_text(fx.word, v); };
    RangeQuery fast_query(to_bound(lo, make_word), to_bound(hi, make_word));
    // The fast word field is multi-valued: any of a document's words may fall in range.
    EXPECT_EQ(found(fast_query), expected([&](const ModelDoc& m) {
                return std::any_of(m.words.begin(), m.words.end(),
                                   [&](const std::string& w) { return within(lo, hi, w); });
              }));
    auto make_label = [&](const std::string& v) { return Term::from_field_text(fx.label, v); };
    RangeQuery term_query(to_bound(lo, make_label), to_bound(hi, make_label));
    // label holds only the first word, so only that one counts here.
    EXPECT_EQ(found(term_query),
              expected([&](const ModelDoc& m) { return within(lo, hi, m.words.front()); }));
  }
  // Cumulative over all range families in this test.
  EXPECT_GT(nonempty_results_, 100u);
}

TEST_F(AutomatonRangeSearchTest, JsonNumberBoundsKeepTheirValuesInEveryColumnType) {
  // attrs.n is an i64 column in segment 0, u64 in segment 1 and f64 in
  // segment 2; bounds of each number type are read in each.
  std::mt19937_64 rng(SEED + 4);
  const Fixture& fx = f();
  enum class BoundType { U64, I64, F64 };
  for (int round = 0; round < 60; ++round) {
    // Each round picks one number type for both bounds, crossing every segment's column type.
    const BoundType type = static_cast<BoundType>(rng() % 3);
    auto pick = [&](std::mt19937_64& r) -> long double {
      switch (type) {
        case BoundType::U64: return static_cast<long double>(r() % 1100);
        // Whole numbers -100..1099, some below the smallest stored value.
        case BoundType::I64: return static_cast<long double>(static_cast<int64_t>(r() % 1200) - 100);
        case BoundType::F64: break;
      }
      // Halves from -100 to 1099.5, sometimes plus 0.125, so bounds fall between the stored
      // quarters and integers.
      return static_cast<long double>(static_cast<int64_t>(r() % 2400) - 200) / 2.0L + 0.125L *
             static_cast<long double>(r() % 2);
    };
    const auto bounds = random_bounds<long double>(rng, 1, pick);
    const auto& [lo, hi] = bounds.front();
    SCOPED_TRACE("attrs.n " + describe(lo, hi) + " type " + std::to_string(static_cast<int>(type)));
    auto make = [&](long double v) {
      Term term = Term::from_field_json_path(fx.attrs, "n", false);
      switch (type) {
        // U64 picks are non-negative whole numbers, so the cast loses nothing; the same holds for
        // I64 picks.
        case BoundType::U64: term.append_type_and_fast_value(static_cast<uint64_t>(v)); break;
        case BoundType::I64: term.append_type_and_fast_value(static_cast<int64_t>(v)); break;
        case BoundType::F64: term.append_type_and_fast_value(static_cast<double>(v)); break;
      }
      return term;
    };
    RangeQuery query(to_bound(lo, make), to_bound(hi, make));
    // Stored values and bounds are small integers, quarters or eighths that long double holds
    // exactly, so the model compares across types without rounding.
    EXPECT_EQ(found(query), expected([&](const ModelDoc& m) { return within(lo, hi, m.json_n); }));
  }
  // 60 rounds; more than 20 must find something.
  EXPECT_GT(nonempty_results_, 20u);
  // Text leaves through the path's string column.
  for (const auto& [lo, hi] : random_bounds<std::string>(rng, 10, [&](std::mt19937_64& r) {
         return fx.vocabulary[r() % fx.vocabulary.size()];
       })) {
    SCOPED_TRACE("attrs.s " + describe(lo, hi));
    auto make = [&](const std::string& v) {
      Term term = Term::from_field_json_path(fx.attrs, "s", false);
      term.append_type_and_str(v);
      return term;
    };
    RangeQuery query(to_bound(lo, make), to_bound(hi, make));
    EXPECT_EQ(found(query), expected([&](const ModelDoc& m) { return within(lo, hi, m.json_s); }));
  }
  EXPECT_GT(nonempty_results_, 25u);
}

TEST_F(AutomatonRangeSearchTest, IntersectionsSeekThroughRangesAndAutomata) {
  // Required clauses make the range and automaton cursors seek.
  std::mt19937_64 rng(SEED + 5);
  const Fixture& fx = f();
  for (int round = 0; round < 15; ++round) {
    const uint64_t lo = rng() % 40;
    // hi is at most 9 above lo, keeping the range narrow so the cursors must seek.
    const uint64_t hi = lo + rng() % 10;
    const int64_t sig = static_cast<int64_t>(rng() % 41) - 20;
    const std::string text = fx.vocabulary[rng() % fx.vocabulary.size()];
    SCOPED_TRACE("num " + std::to_string(lo) + ".." + std::to_string(hi) + " sig " +
                 std::to_string(sig) + " fuzzy " + text);
    std::vector<BooleanQuery::Clause> clauses;
    clauses.emplace_back(Occur::Must, std::make_unique<RangeQuery>(
                                          Bound<Term>::included(Term::from_field_u64(fx.num, lo)),
                                          Bound<Term>::included(Term::from_field_u64(fx.num, hi))));
    clauses.emplace_back(Occur::Must, std::make_unique<FuzzyTermQuery>(
                                          Term::from_field_text(fx.word, text), 2, true));
    clauses.emplace_back(
        Occur::MustNot,
        std::make_unique<query::TermQuery>(Term::from_field_i64(fx.sig, sig), IndexRecordOption::Basic));
    BooleanQuery query(std::move(clauses));
    const Searcher s = searcher();
    std::set<DocAddress> got;
    const TopDocs::Fruit top = s.search(query, TopDocs::with_limit(100000)).value();
    // Only addresses are compared here.
    for (const auto& [score, address] : top) got.insert(address);
    EXPECT_EQ(got, expected([&](const ModelDoc& m) {
                const bool in_range = std::any_of(m.nums.begin(), m.nums.end(), [&](uint64_t v) {
                  return lo <= v && v <= hi;
                });
                const bool near = std::any_of(m.words.begin(), m.words.end(), [&](const auto& w) {
                  return fuzzy_matches(w, text, 2, true, false);
                });
                return in_range && near && !(m.sig && *m.sig == sig);
              }));
  }
}

TEST_F(AutomatonRangeSearchTest, ScoresAreConstantAndBoostsMultiply) {
  const Fixture& fx = f();
  std::vector<std::unique_ptr<Query>> queries;
  queries.push_back(std::make_unique<FuzzyTermQuery>(Term::from_field_text(fx.word, "abc"), 1, true));
  queries.push_back(std::make_unique<RegexQuery>(RegexQuery::from_pattern("a.*", fx.word).value()));
  queries.push_back(std::make_unique<RangeQuery>(
      Bound<Term>::included(Term::from_field_u64(fx.num, 5)), Bound<Term>::unbounded()));
  queries.push_back(std::make_unique<RangeQuery>(
      Bound<Term>::unbounded(), Bound<Term>::excluded(Term::from_field_i64(fx.sig, 3))));
  for (const auto& inner : queries) {
    SCOPED_TRACE(inner->debug_string());
    // Unboosted scores must be exactly 1.
    const std::set<DocAddress> plain = found(*inner, 1.0f);
    EXPECT_FALSE(plain.empty());
    for (float boost : {2.5f, 0.5f}) {
      // box_clone leaves `inner` usable for the next boost and the top-k loop.
      BoostQuery boosted(inner->box_clone(), boost);
      // Same documents, each scored exactly the boost.
      EXPECT_EQ(found(boosted, boost), plain);
    }
    // Equal scores rank by address: a top 10 is the first ten matches (the
    // pruning loop stops early once the threshold reaches the constant).
    for (size_t limit : {size_t{1}, size_t{10}, size_t{25}}) {
      SCOPED_TRACE("limit " + std::to_string(limit));
      const TopDocs::Fruit top = searcher().search(*inner, TopDocs::with_limit(limit)).value();
      std::vector<DocAddress> got;
      for (const auto& [score, address] : top) {
        EXPECT_EQ(score, 1.0f);
        got.push_back(address);
      }
      // The first `limit` addresses in the set's order are the expected top.
      std::vector<DocAddress> want(plain.begin(), plain.end());
      want.resize(std::min(limit, want.size()));
      EXPECT_EQ(got, want);
    }
  }
}

TEST_F(AutomatonRangeSearchTest, ExplanationsNameTheScorer) {
  const Fixture& fx = f();
  const Searcher s = searcher();
  struct Row {
    const char* name;
    std::unique_ptr<Query> query;
    const char* description;
    std::string mismatch_error;
  };
  std::vector<Row> rows;
  // The automaton row expects its own mismatch text; the others expect does_not_match.
  rows.push_back({"automaton", std::make_unique<RegexQuery>(RegexQuery::from_pattern("a.*", fx.word).value()),
                  "AutomatonScorer", "An invalid argument was passed: 'Document does not exist'"});
  rows.push_back({"term range",
                  std::make_unique<RangeQuery>(Bound<Term>::included(Term::from_field_i64(fx.sig, 0)),
                                               Bound<Term>::unbounded()),
                  "RangeQuery", ""});
  rows.push_back({"fast-field range",
                  std::make_unique<RangeQuery>(Bound<Term>::included(Term::from_field_u64(fx.num, 20)),
                                               Bound<Term>::unbounded()),
                  "Const", ""});
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::set<DocAddress> matches = found(*row.query);
    ASSERT_FALSE(matches.empty());
    // Explains the first match in address order.
    auto explained = row.query->explain(s, *matches.begin());
    ASSERT_TRUE(explained.has_value()) << explained.error().to_string();
    EXPECT_EQ(explained->description(), row.description);
    EXPECT_EQ(explained->value(), 1.0f);
    // A document of the first segment that does not match.
    std::optional<DocAddress> miss;
    // First alive, non-matching document of segment 0; deleted ones are skipped.
    for (DocId d = 0; d < fx.model[0].size() && !miss; ++d) {
      if (!matches.count(DocAddress{0, d}) && fx.model[0][d].alive) miss = DocAddress{0, d};
    }
    ASSERT_TRUE(miss.has_value());
    auto refused = row.query->explain(s, *miss);
    ASSERT_FALSE(refused.has_value());
    // An empty mismatch_error stands for the generic does_not_match text for that doc id.
    const std::string want = row.mismatch_error.empty()
                                 ? query::does_not_match(miss->doc_id).to_string()
                                 : row.mismatch_error;
    EXPECT_EQ(refused.error().to_string(), want);
  }
}

// --- edge cases and refusals ---

TEST_F(AutomatonRangeSearchTest, RangeEdgeCases) {
  const Fixture& fx = f();
  auto u = [&](uint64_t v) { return Term::from_field_u64(fx.num, v); };
  // Returns a model predicate for documents holding exactly v among their nums.
  auto has_num = [](uint64_t v) {
    return [v](const ModelDoc& m) { return std::find(m.nums.begin(), m.nums.end(), v) != m.nums.end(); };
  };
  struct Row {
    const char* name;
    Bound<Term> lower;
    Bound<Term> upper;
    std::set<DocAddress> want;
  };
  // Equal endpoints with one side excluded, inverted bounds, below 0, above u64 max and above
  // every stored value all match nothing; equal included endpoints match exactly that value.
  const std::vector<Row> rows = {
      {"included 10, excluded 10", Bound<Term>::included(u(10)), Bound<Term>::excluded(u(10)), {}},
      {"excluded 10, included 10", Bound<Term>::excluded(u(10)), Bound<Term>::included(u(10)), {}},
      {"both included 10", Bound<Term>::included(u(10)), Bound<Term>::included(u(10)),
       expected(has_num(10))},
      {"lower above upper", Bound<Term>::included(u(30)), Bound<Term>::included(u(20)), {}},
      {"upper excluded 0", Bound<Term>::unbounded(), Bound<Term>::excluded(u(0)), {}},
      {"upper included 0", Bound<Term>::unbounded(), Bound<Term>::included(u(0)),
       expected(has_num(0))},
      {"lower excluded u64 max", Bound<Term>::excluded(u(UINT64_MAX)), Bound<Term>::unbounded(),
       {}},
      {"beyond every value", Bound<Term>::included(u(1000)), Bound<Term>::unbounded(), {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(found(RangeQuery(row.lower, row.upper)), row.want);
  }
  // The last segment has no "num" column: nothing from it, even unbounded
  // above 0.
  for (const DocAddress& a : found(RangeQuery(Bound<Term>::included(u(0)), Bound<Term>::unbounded()))) {
    EXPECT_NE(a.segment_ord, 2u);
  }
}

TEST_F(AutomatonRangeSearchTest, RefusalsCarryTheirTexts) {
  const Fixture& fx = f();
  const Searcher s = searcher();
  // attrs_nf is not fast, which the JSON range refusal needs.
  Term json_n = Term::from_field_json_path(fx.attrs_nf, "n", false);
  json_n.append_type_and_fast_value(int64_t{3});
  // A bool leaf on path n, used for both type refusals.
  Term json_bool = Term::from_field_json_path(fx.attrs, "n", false);
  json_bool.append_type_and_fast_value(true);
  struct Row {
    const char* name;
    std::unique_ptr<Query> query;
    std::string message;
  };
  std::vector<Row> rows;
  rows.push_back({"fuzzy distance 3",
                  std::make_unique<FuzzyTermQuery>(Term::from_field_text(fx.word, "abc"), 3, true),
                  "Levenshtein distance of 3 is not allowed. Choose a value less than 3"});
  rows.push_back({"fuzzy distance 200",
                  std::make_unique<FuzzyTermQuery>(Term::from_field_text(fx.word, "abc"), 200, false),
                  "Levenshtein distance of 200 is not allowed. Choose a value less than 3"});
  rows.push_back({"fuzzy on a number",
                  std::make_unique<FuzzyTermQuery>(Term::from_field_u64(fx.num, 3), 1, true),
                  "The fuzzy term query requires a string term."});
  rows.push_back({"fuzzy on a JSON number",
                  std::make_unique<FuzzyTermQuery>(json_bool, 1, true),
                  "The fuzzy term query requires a string path type for a json term. Found Bool"});
  rows.push_back({"range on a non-fast JSON field",
                  std::make_unique<RangeQuery>(Bound<Term>::included(json_n), Bound<Term>::unbounded()),
                  "RangeQuery on JSON is only supported for fast fields currently"});
  // An i64 term against the u64 field num.
  rows.push_back({"range with a term of another type",
                  std::make_unique<RangeQuery>(Bound<Term>::included(Term::from_field_i64(fx.num, 3)),
                                               Bound<Term>::unbounded()),
                  "Field is of type U64, but got term of type I64"});
  rows.push_back({"JSON range on a bool leaf",
                  std::make_unique<RangeQuery>(Bound<Term>::included(json_bool), Bound<Term>::unbounded()),
                  "Expected term with u64, i64, f64 or date, but got Bool"});
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto result = s.search(*row.query, Count());
    ASSERT_FALSE(result.has_value());
    // Every refusal is wrapped in the same invalid-argument text around its message.
    EXPECT_EQ(result.error().to_string(), "An invalid argument was passed: '" + row.message + "'");
  }
}

TEST(RegexQueryTest, RefusedPatternsCarryTheCompilerText) {
  struct Row {
    const char* name;
    std::string pattern;
    std::string message_start;
  };
  const std::vector<Row> rows = {
      {"unbalanced", "(ab", "regex parse error:"},
      {"unbalanced class", "[ab", "regex parse error:"},
      {"too large", "a{1000}{1000}", "Compiled regex exceeds size limit of 10485760 bytes"},
      {"lazy", "a+?", "Lazy reptition operators such as '+?' are not allowed."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto query = RegexQuery::from_pattern(row.pattern, Field(0));
    ASSERT_FALSE(query.has_value());
    // rfind at position 0 checks that the text starts with the prefix; the rest of the compiler
    // text varies.
    EXPECT_EQ(query.error().to_string().rfind("An invalid argument was passed: '" + row.message_start, 0), 0u)
        << query.error().to_string();
  }
}

// Pathological inputs: each must end (quickly) with an answer, a result or
// a refusal; no timing is asserted.
TEST_F(AutomatonRangeSearchTest, PathologicalInputsFinish) {
  const Fixture& fx = f();
  const Searcher s = searcher();
  // Patterns with nested or huge repetitions; each must end with a count or a refusal.
  for (const std::string pattern : {"(a|aa)*b", "(.*){1000}", "a{1000}{1000}", "((a*)*)*b"}) {
    SCOPED_TRACE(pattern);
    auto query = RegexQuery::from_pattern(pattern, fx.word);
    // A refusal is an acceptable answer; it is printed and the next pattern runs.
    if (!query) {
      // Refused: an answer too.
      std::printf("%s: %s\n", pattern.c_str(), query.error().to_string().c_str());
      continue;
    }
    const auto count = s.search(*query, Count());
    ASSERT_TRUE(count.has_value());
    std::printf("%s: %zu documents\n", pattern.c_str(), *count);
    // Only this pattern is also checked against std::regex; the others are only required to
    // finish.
    if (pattern == std::string("(a|aa)*b")) {
      EXPECT_EQ(*count, expected([](const ModelDoc& m) {
                          return std::any_of(m.words.begin(), m.words.end(), [](const auto& w) {
                            return std::regex_match(w, std::regex("(a|aa)*b"));
                          });
                        }).size());
    }
  }
  // 1000 characters with b at every seventh position; no stored word exceeds six letters, so
  // nothing is within distance 2 in either mode.
  std::string long_term(1000, 'a');
  for (size_t i = 0; i < long_term.size(); i += 7) long_term[i] = 'b';
  for (bool prefix : {false, true}) {
    FuzzyTermQuery query(Term::from_field_text(fx.word, long_term), 2, true, prefix);
    EXPECT_EQ(s.search(query, Count()).value(), 0u);
  }
}

}  // namespace
}  // namespace morvane
