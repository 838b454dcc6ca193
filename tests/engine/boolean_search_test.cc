// End to end through the real objects: documents indexed by the segment
// writer into several segments, some of them deleted, published, opened by
// a reader and searched with random boolean queries. Every count, every
// exhaustive match list and every pruned top-k is checked against a model
// that scores BM25 from the documents themselves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "morvane/collector/count.h"
#include "morvane/collector/search.h"
#include "morvane/collector/top_docs.h"
#include "morvane/common/bit_set.h"
#include "morvane/directory/ram_directory.h"
#include "morvane/fieldnorm/fieldnorm_table.h"
#include "morvane/index/index.h"
#include "morvane/index/index_meta.h"
#include "morvane/index/segment.h"
#include "morvane/indexer/publish.h"
#include "morvane/query/all_query.h"
#include "morvane/query/boolean_query.h"
#include "morvane/query/boost_query.h"
#include "morvane/query/term_query.h"
#include "morvane/reader/index_reader.h"
#include "morvane/schema/schema.h"

namespace morvane {
namespace {

using query::BooleanQuery;
using query::Occur;

constexpr int NUM_WORDS = 8;

// Terms are "w0" through "w7"; the index into the pick weights in build is the word number, so
// "w0" is the most frequent.
std::string word(int i) { return "w" + std::to_string(i); }

// One document as the model sees it: the body's term frequencies and length.
struct ModelDoc {
  // Counts per distinct term in the body; a term absent from the map never matches this document.
  std::map<std::string, uint32_t> tf;
  // Token count of the body, which may be zero; the model quantizes it before scoring.
  uint32_t length = 0;
  // Cleared for documents whose ids build removes from the segment's alive bit set; such documents
  // still feed the statistics.
  bool alive = true;
};

// Mirrors the index: one vector per written segment, with document d at position d, so a (segment,
// doc) pair matches a DocAddress.
struct Corpus {
  std::vector<std::vector<ModelDoc>> segments;

  uint64_t total_docs() const {
    uint64_t n = 0;
    for (const auto& s : segments) n += s.size();
    return n;
  }
};

// A clause tree the model can evaluate: a term, a boosted term, "all", or
// a nested boolean query.
struct QuerySpec {
  // Boolean is the only kind that reads clauses and minimum; BoostedTerm alone reads boost.
  enum class Kind { Term, BoostedTerm, All, Boolean } kind = Kind::Term;
  std::string term;
  float boost = 1.0f;
  std::vector<std::pair<Occur, QuerySpec>> clauses;
  // Minimum number of matching should clauses; random queries may set it above the should count to
  // reach the rejection rules.
  size_t minimum = 0;
};

class Model {
 public:
  // Term document frequencies and the token total are gathered once over every document, deleted
  // or not, to agree with index-wide statistics.
  explicit Model(const Corpus& corpus) : corpus_(corpus) {
    uint64_t tokens = 0;
    for (const auto& segment : corpus.segments) {
      for (const ModelDoc& doc : segment) {
        tokens += doc.length;
        for (const auto& [term, tf] : doc.tf) ++doc_freq_[term];
      }
    }
    // Deleted documents still count in the statistics.
    num_docs_ = corpus.total_docs();
    // build always writes at least one segment of at least 50 documents, so the divisor is never
    // zero here.
    average_ = static_cast<double>(tokens) / static_cast<double>(num_docs_);
  }

  // Standard BM25 with k1 = 1.2 and b = 0.75 (2.2 is k1 + 1, 0.25 is 1 - b); a term missing from
  // the document scores 0 and needs no document frequency.
  double bm25(const std::string& term, const ModelDoc& doc) const {
    auto it = doc.tf.find(term);
    if (it == doc.tf.end()) return 0.0;
    const double n = static_cast<double>(doc_freq_.at(term));
    // The document frequency includes deleted documents; with n close to num_docs the fraction
    // shrinks but the 1 + inside the log keeps idf positive.
    const double idf = std::log(1.0 + (static_cast<double>(num_docs_) - n + 0.5) / (n + 0.5));
    // Encoding then decoding gives the same quantized length the fieldnorm table holds, so only
    // lengths exact in that table score as their raw token count.
    const double dl = fieldnorm::decode_fieldnorm_id(fieldnorm::encode_fieldnorm(doc.length));
    const double tf = it->second;
    return idf * 2.2 * tf / (tf + 1.2 * (0.25 + 0.75 * dl / average_));
  }

  // Whether `spec` matches `doc` and its score. `shortcut` applies the
  // one-clause rule of a boolean weight's scorer (the clause's own scorer,
  // the minimum not consulted); collection loops always combine.
  std::pair<bool, double> eval(const QuerySpec& spec, const ModelDoc& doc, bool shortcut) const {
    // Leaf kinds ignore `shortcut`; it only changes how a Boolean at this level treats a single
    // clause.
    switch (spec.kind) {
      case QuerySpec::Kind::Term: {
        const bool match = doc.tf.count(spec.term) > 0;
        return {match, bm25(spec.term, doc)};
      }
      case QuerySpec::Kind::BoostedTerm: {
        const bool match = doc.tf.count(spec.term) > 0;
        return {match, bm25(spec.term, doc) * spec.boost};
      }
      case QuerySpec::Kind::All:
        // The all query matches everything with a constant score of 1.
        return {true, 1.0};
      case QuerySpec::Kind::Boolean:
        return eval_boolean(spec, doc, shortcut);
    }
    // Unreachable for valid kinds; keeps the compiler satisfied that every path returns.
    return {false, 0.0};
  }

 private:
  std::pair<bool, double> eval_boolean(const QuerySpec& spec, const ModelDoc& doc,
                                       bool shortcut) const {
    const auto& clauses = spec.clauses;
    // A boolean with no clauses matches nothing, with or without shortcut.
    if (clauses.empty()) return {false, 0.0};
    // Nested clauses are built through their weight's scorer: shortcut.
    if (clauses.size() == 1 && shortcut) {
      // A lone must-not clause matches nothing, because there is nothing positive for it to
      // exclude from.
      if (clauses[0].first == Occur::MustNot) return {false, 0.0};
      // Example: one should clause with minimum 2 returns the term's own match and score here,
      // whereas the combined path below rejects it because 2 exceeds 1.
      return eval(clauses[0].second, doc, true);
    }
    size_t num_should = 0, should_matched = 0;
    double should_score = 0.0, must_score = 0.0;
    bool all_must = true, has_must = false, excluded = false;
    for (const auto& [occur, clause] : clauses) {
      // Children are always evaluated with shortcut on, since a nested query's scorer comes from
      // its own weight.
      const auto [match, score] = eval(clause, doc, true);
      switch (occur) {
        case Occur::Should:
          ++num_should;
          if (match) {
            ++should_matched;
            should_score += score;
          }
          break;
        case Occur::Must:
          has_must = true;
          // Every must clause has to match; its score is added even on a miss, which is harmless
          // because a miss leaves match false.
          all_must = all_must && match;
          must_score += score;
          break;
        case Occur::MustNot:
          // Any matching must-not clause excludes the document after scoring.
          excluded = excluded || match;
          break;
      }
    }
    const size_t m = spec.minimum;
    enum { Ignored, Optional, Required } should_part = Ignored;
    size_t need = 0;
    if (num_should > 0) {
      // Example: two should clauses with minimum 3 can never be satisfied, so the whole query
      // matches nothing even with must clauses present.
      if (m > num_should) return {false, 0.0};
      if (m == 0) {
        // Minimum 0: should clauses add score when they match and, without must clauses, at least
        // one must match.
        should_part = Optional;
      } else if (m == num_should && num_should >= 2) {
        // The should clauses join the must clauses.
        has_must = true;
        // Example: minimum 2 of two should clauses requires both, turning them into extra must
        // clauses whose scores join must_score.
        all_must = all_must && should_matched == num_should;
        must_score += should_score;
        should_part = Ignored;
      } else {
        // Otherwise, such as minimum 1 of 3 or a single should with minimum 1, at least `need`
        // should clauses must match.
        should_part = Required;
        need = m;
      }
    } else if (m > 0) {
      // A positive minimum with no should clauses cannot be met.
      return {false, 0.0};
    }
    bool match = false;
    double score = 0.0;
    if (has_must) {
      // With must clauses, optional should clauses never decide the match, only the score.
      match = all_must;
      score = must_score;
      if (should_part == Optional) {
        score += should_score;
      } else if (should_part == Required) {
        match = match && should_matched >= need;
        score += should_score;
      }
    } else if (should_part == Required) {
      match = should_matched >= need;
      score = should_score;
    } else if (should_part == Optional) {
      match = should_matched >= 1;
      score = should_score;
    }
    // Exclusion wins over any positive match but leaves the score, which callers ignore once match
    // is false.
    if (excluded) match = false;
    return {match, score};
  }

  const Corpus& corpus_;
  std::map<std::string, uint64_t> doc_freq_;
  uint64_t num_docs_ = 0;
  double average_ = 0.0;
};

class BooleanSearchTest : public ::testing::Test {
 protected:
  // Builds a fresh in-memory index for `seed` and fills corpus_ in step, so segment and document
  // order agree with reader addresses.
  void build(uint32_t seed) {
    SchemaBuilder builder;
    TextOptions body_options;
    body_options.set_indexing_options(
        TextFieldIndexing().set_index_option(IndexRecordOption::WithFreqsAndPositions));
    body_ = builder.add_text_field("body", body_options).value();
    index_ = IndexBuilder()
                 .schema(std::move(builder).build().value())
                 .create(std::make_unique<RamDirectory>())
                 .value();

    std::mt19937 rng(seed);
    // Zipf-like word choice, so some terms are frequent and some rare.
    std::discrete_distribution<int> pick({40, 20, 12, 8, 6, 4, 2, 1});
    std::vector<SegmentMeta> metas;
    Opstamp opstamp = 1;
    // One to three segments, each written and published together below.
    const int num_segments = 1 + static_cast<int>(rng() % 3);
    for (int s = 0; s < num_segments; ++s) {
      std::vector<ModelDoc> docs;
      std::vector<indexer::AddOperation> operations;
      // Each segment has 50 to 749 documents.
      const uint32_t max_doc = 50 + rng() % 700;
      for (uint32_t d = 0; d < max_doc; ++d) {
        ModelDoc doc;
        std::string text;
        // Mostly short bodies; a few are one frequent word repeated, the
        // cases whose scores go beyond naive bounds.
        const bool repeated = rng() % 20 == 0;
        // Repeated bodies have 1 to 40 copies of one word; other bodies have 0 to 15 words, so
        // empty documents occur.
        const uint32_t length = repeated ? 1 + rng() % 40 : rng() % 16;
        const int repeated_word = pick(rng);
        for (uint32_t i = 0; i < length; ++i) {
          const std::string w = word(repeated ? repeated_word : pick(rng));
          text += w + " ";
          ++doc.tf[w];
        }
        doc.length = length;
        CompactDoc compact;
        compact.add_text(body_, text);
        // Opstamps rise across all segments; the final value is reused for deletes and publishing.
        operations.push_back(indexer::AddOperation{opstamp++, std::move(compact)});
        docs.push_back(std::move(doc));
      }
      SegmentMeta meta = indexer::write_segment(*index_, operations).value();
      // Two segments in three get about one document in eight deleted.
      if (rng() % 3 != 0) {
        BitSet alive = BitSet::with_max_value_and_full(max_doc);
        uint32_t deleted = 0;
        for (uint32_t d = 0; d < max_doc; ++d) {
          if (rng() % 8 == 0) {
            alive.remove(d);
            docs[d].alive = false;
            ++deleted;
          }
        }
        // A delete file is written only when something was removed; otherwise the segment meta
        // stays unchanged.
        if (deleted > 0) {
          Segment segment = index_->segment(meta).with_delete_meta(deleted, opstamp);
          WritePtr write = segment.open_write(SegmentComponent::Delete).value();
          ASSERT_TRUE(alive.serialize(*write).has_value());
          ASSERT_TRUE(std::move(*write).terminate().has_value());
          // The meta must be re-read from the segment so the published meta carries the delete
          // information.
          meta = segment.meta();
        }
      }
      metas.push_back(meta);
      corpus_.segments.push_back(std::move(docs));
    }
    ASSERT_TRUE(indexer::publish_segments(*index_, metas, opstamp).has_value());
    // The reader opens only after publishing, so it sees every segment with its deletes.
    reader_ = std::make_unique<IndexReader>(open_reader(*index_).value());
  }

  // Translates a spec into engine queries one to one; term queries ask for frequencies, which BM25
  // needs.
  std::unique_ptr<query::Query> make(const QuerySpec& spec) const {
    switch (spec.kind) {
      case QuerySpec::Kind::Term:
        return std::make_unique<query::TermQuery>(Term::from_field_text(body_, spec.term),
                                                  IndexRecordOption::WithFreqs);
      case QuerySpec::Kind::BoostedTerm:
        return std::make_unique<query::BoostQuery>(
            std::make_unique<query::TermQuery>(Term::from_field_text(body_, spec.term),
                                               IndexRecordOption::WithFreqs),
            spec.boost);
      case QuerySpec::Kind::All:
        return std::make_unique<query::AllQuery>();
      case QuerySpec::Kind::Boolean: {
        std::vector<BooleanQuery::Clause> clauses;
        for (const auto& [occur, clause] : spec.clauses) clauses.emplace_back(occur, make(clause));
        return std::make_unique<BooleanQuery>(std::move(clauses), spec.minimum);
      }
    }
    return nullptr;
  }

  static QuerySpec random_term(std::mt19937& rng) {
    QuerySpec spec;
    // About one term in ten is "absent", which no document contains, to test empty postings.
    spec.term = rng() % 10 == 0 ? "absent" : word(static_cast<int>(rng() % NUM_WORDS));
    return spec;
  }

  static QuerySpec random_boolean(std::mt19937& rng, int depth) {
    QuerySpec spec;
    spec.kind = QuerySpec::Kind::Boolean;
    // Zero to four clauses, so empty and single-clause booleans are generated.
    const size_t num_clauses = rng() % 5;
    size_t num_should = 0;
    for (size_t i = 0; i < num_clauses; ++i) {
      // Relies on Occur having exactly three values numbered 0 to 2.
      const Occur occur = static_cast<Occur>(rng() % 3);
      if (occur == Occur::Should) ++num_should;
      QuerySpec clause = random_term(rng);
      const uint32_t kind = rng() % 10;
      if (kind == 0) {
        clause.kind = QuerySpec::Kind::BoostedTerm;
        clause.boost = 2.5f;
      } else if (kind == 1 && depth == 0) {
        // Nesting happens only at depth 0, so trees have at most two boolean levels.
        clause = random_boolean(rng, 1);
      } else if (kind == 2) {
        clause.kind = QuerySpec::Kind::All;
      }
      spec.clauses.emplace_back(occur, std::move(clause));
    }
    // Minimum ranges from 0 to num_should + 1, reaching every branch of the model's minimum rules.
    spec.minimum = rng() % (num_should + 2);
    return spec;
  }

  struct Hit {
    float score;
    DocAddress address;
  };

  // Every alive match with its engine score, in the top-docs order.
  std::vector<Hit> exhaustive(const query::Query& query) const {
    Searcher searcher = reader_->searcher();
    auto weight = query.weight(query::EnableScoring::enabled_from_searcher(searcher)).value();
    std::vector<Hit> hits;
    for (SegmentOrdinal ord = 0; ord < searcher.segment_readers().size(); ++ord) {
      const SegmentReader& segment = *searcher.segment_readers()[ord];
      auto done = weight->for_each(segment, [&](DocId doc, float score) {
        // for_each may report deleted documents, so they are filtered here as TopDocs would.
        if (!segment.is_deleted(doc)) hits.push_back(Hit{score, DocAddress{ord, doc}});
      });
      EXPECT_TRUE(done.has_value());
    }
    std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
      if (a.score != b.score) return a.score > b.score;
      return a.address < b.address;
    });
    return hits;
  }

  // Checks count, exhaustive matches and top-k of `spec` against the model.
  void check(const QuerySpec& spec, const std::string& trace) {
    SCOPED_TRACE(trace);
    // Built per call so its statistics always reflect the current corpus_.
    const Model model(corpus_);
    const auto query = make(spec);
    Searcher searcher = reader_->searcher();

    size_t expected_count = 0;
    std::map<std::pair<uint32_t, uint32_t>, double> expected;  // combination rules
    for (uint32_t s = 0; s < corpus_.segments.size(); ++s) {
      for (uint32_t d = 0; d < corpus_.segments[s].size(); ++d) {
        const ModelDoc& doc = corpus_.segments[s][d];
        if (!doc.alive) continue;
        // expected_count uses the shortcut rule; the combined evaluation fills `expected`.
        if (model.eval(spec, doc, true).first) ++expected_count;
        const auto [match, score] = model.eval(spec, doc, false);
        if (match) expected[{s, d}] = score;
      }
    }
    // Query::count goes through the weight's scorer (the one-clause rule);
    // the Count collector through its no-score loop (always combined).
    EXPECT_EQ(query->count(searcher).value(), expected_count);
    EXPECT_EQ(searcher.search(*query, collector::Count()).value(), expected.size());

    const std::vector<Hit> all = exhaustive(*query);
    ASSERT_EQ(all.size(), expected.size());
    for (const Hit& hit : all) {
      auto it = expected.find({hit.address.segment_ord, hit.address.doc_id});
      ASSERT_NE(it, expected.end()) << "unexpected match " << hit.address.segment_ord << "/"
                                    << hit.address.doc_id;
      // Engine scores are floats; the tolerance is relative for scores above 1 and absolute 1e-4
      // below.
      EXPECT_NEAR(hit.score, it->second, 1e-4 * std::max(1.0, std::abs(it->second)));
    }

    // Pruned top-k (Block-Max WAND for unions of terms) must equal the
    // exhaustive order exactly: same documents, scores and tie order.
    for (size_t limit : {1u, 3u, 10u}) {
      for (size_t offset : {0u, 2u}) {
        const auto top =
            searcher.search(*query, collector::TopDocs::with_limit(limit).and_offset(offset))
                .value();
        std::vector<Hit> expected_top;
        // Offset skips the first hits; fewer than limit remain when the match list is short.
        for (size_t i = offset; i < all.size() && expected_top.size() < limit; ++i) {
          expected_top.push_back(all[i]);
        }
        ASSERT_EQ(top.size(), expected_top.size()) << "limit " << limit << " offset " << offset;
        for (size_t i = 0; i < top.size(); ++i) {
          EXPECT_EQ(top[i].first, expected_top[i].score) << "rank " << i;
          EXPECT_EQ(top[i].second, expected_top[i].address) << "rank " << i;
        }
      }
    }
  }

  Field body_;
  // Optional because Index is created inside build rather than at fixture construction.
  std::optional<Index> index_;
  Corpus corpus_;
  std::unique_ptr<IndexReader> reader_;
};

TEST_F(BooleanSearchTest, RandomBooleanQueriesMatchTheModel) {
  // Each seed rebuilds the index; corpus_ is reset first because build only appends.
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    corpus_ = Corpus();
    build(seed);
    // The query stream uses a seed different from the corpus stream.
    std::mt19937 rng(seed * 7919);
    for (int q = 0; q < 60; ++q) {
      check(random_boolean(rng, 0), "query " + std::to_string(q));
    }
  }
}

// Should-only unions of 2 to 8 terms take the Block-Max WAND path in top-k.
TEST_F(BooleanSearchTest, TermUnionsPrunedLikeExhaustiveCollection) {
  for (uint32_t seed = 11; seed <= 14; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    corpus_ = Corpus();
    build(seed);
    std::mt19937 rng(seed);
    for (int n = 2; n <= 8; ++n) {
      QuerySpec spec;
      spec.kind = QuerySpec::Kind::Boolean;
      for (int i = 0; i < n; ++i) spec.clauses.emplace_back(Occur::Should, random_term(rng));
      // Minimum 0 or 1, both of which leave a pure union of the terms.
      spec.minimum = rng() % 2;
      check(spec, std::to_string(n) + " terms");
    }
  }
}

TEST_F(BooleanSearchTest, EdgeCasesOfTheCombinationRules) {
  build(99);
  auto term = [](int i) {
    QuerySpec spec;
    spec.term = word(i);
    return spec;
  };
  auto boolean = [](std::vector<std::pair<Occur, QuerySpec>> clauses, size_t minimum) {
    QuerySpec spec;
    spec.kind = QuerySpec::Kind::Boolean;
    spec.clauses = std::move(clauses);
    spec.minimum = minimum;
    return spec;
  };
  struct Case {
    const char* name;
    QuerySpec spec;
  };
  const std::vector<Case> cases = {
      {"must-not only", boolean({{Occur::MustNot, term(0)}, {Occur::MustNot, term(1)}}, 0)},
      {"single must-not", boolean({{Occur::MustNot, term(0)}}, 0)},
      {"two should, minimum 2", boolean({{Occur::Should, term(0)}, {Occur::Should, term(1)}}, 2)},
      {"minimum 3 of two should with a must",
       boolean({{Occur::Must, term(0)}, {Occur::Should, term(1)}, {Occur::Should, term(2)}}, 3)},
      {"must plus optional should", boolean({{Occur::Must, term(1)}, {Occur::Should, term(0)}}, 0)},
      {"single should, minimum 2", boolean({{Occur::Should, term(0)}}, 2)},
      {"empty", boolean({}, 0)},
  };
  // Each case is first checked against the model like a random query.
  for (const Case& c : cases) check(c.spec, c.name);

  // The documents of "must-not only" are none at all.
  const auto query = make(cases[0].spec);
  EXPECT_EQ(query->count(reader_->searcher()).value(), 0u);
  // One clause: the scorer is the clause's own, so a minimum above the
  // number of should clauses keeps its count, while top-k returns nothing.
  const auto single = make(cases[5].spec);
  // Relies on "w0", the most frequent word, matching at least one alive document in the corpus for
  // seed 99.
  EXPECT_GT(single->count(reader_->searcher()).value(), 0u);
  EXPECT_TRUE(
      reader_->searcher().search(*single, collector::TopDocs::with_limit(10)).value().empty());
}

}  // namespace
}  // namespace morvane
