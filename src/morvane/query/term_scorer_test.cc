// Term scorer bounds and block-max pruning: the bounds hold for every
// document (also short fields with huge frequencies and a searcher whose
// statistics differ from the segment's), the bound from the stored block
// maxima is tighter than the bit-width one and still holds, and pruned top-k
// equals exhaustive collection exactly (documents, scores, order, ties).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "morvane/collector/search.h"
#include "morvane/collector/top_docs.h"
#include "morvane/collector/top_n_computer.h"
#include "morvane/fieldnorm/fieldnorm_table.h"
#include "morvane/query/term_query.h"
#include "morvane/query/term_weight.h"
#include "morvane/reader/index_reader.h"
#include "morvane/reader/test_index.h"
#include "morvane/scoring/bm25_weight.h"

namespace morvane::query {
namespace {

using testing::TestIndex;
using RawPostings = std::map<std::string, std::vector<std::pair<DocId, uint32_t>>>;

TEST(TermScorerBoundTest, BoundCoversEveryComputedScore) {
  const uint32_t seed = 20261215;
  std::printf("seed %u\n", seed);
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> weight_dist(0.01f, 30.0f);
  std::uniform_real_distribution<float> norm_dist(0.3f, 5000.0f);
  std::uniform_int_distribution<uint32_t> tf_dist(1, 1u << 20);
  for (int i = 0; i < 200000; ++i) {
    const float w = weight_dist(rng);
    const float c = norm_dist(rng);
    const uint32_t tf = i % 3 == 0 ? tf_dist(rng) : 1 + tf_dist(rng) % 8;
    const float t = static_cast<float>(tf);
    const float score = w * (t / (t + c));
    // The exact corner (T = tf, C = c) is the tightest case of the proof.
    ASSERT_LE(score, TermScorer::bound_for(w, tf, c)) << w << " " << c << " " << tf;
  }
  EXPECT_EQ(TermScorer::bound_for(-1.0f, 10.0, 0.3f), 0.0f);
  EXPECT_TRUE(std::isnan(TermScorer::bound_for(1.0f, 10.0, std::nanf(""))));
}

// One document of a block: its field-norm id and term frequency.
using BlockDoc = std::pair<uint8_t, uint32_t>;

// The block maximum as the postings serializer chooses it: the document with
// the largest tf / (tf + cache[id]) under the segment's average, a later one
// winning a tie.
BlockDoc serializer_choice(const std::vector<BlockDoc>& block, float segment_average) {
  const auto weight = scoring::Bm25Weight::for_one_term(1, 2, segment_average);
  float best = -1.0f;
  BlockDoc chosen{0, 0};
  for (const auto& [id, tf] : block) {
    const float t = static_cast<float>(tf);
    const float value = t / (t + weight.tf_factor(id));
    if (value >= best) {
      best = value;
      chosen = {id, tf};
    }
  }
  return chosen;
}

// Every tf of the block is at most 2^bits, bits being the width of tf - 1.
double bit_width_max_tf(const std::vector<BlockDoc>& block) {
  uint32_t largest = 0;
  for (const auto& [id, tf] : block) largest = std::max(largest, tf - 1);
  int bits = 0;
  while (bits < 32 && (largest >> bits) != 0) ++bits;
  return std::ldexp(1.0, bits);
}

TEST(TermScorerBoundTest, StoredMaximumBoundCoversTheBlockUnderAnyAverage) {
  const uint32_t seed = 20261216;
  std::printf("seed %u\n", seed);
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> average_dist(1.0f, 500.0f);
  std::uniform_real_distribution<float> log_ratio(-4.0f, 4.0f);
  size_t checked = 0, tighter = 0;
  for (int round = 0; round < 20000; ++round) {
    const float segment_average = average_dist(rng);
    // Same average (one segment), or a searcher average far on either side.
    const float searcher_average =
        round % 4 == 0 ? segment_average : segment_average * std::exp(log_ratio(rng));
    std::vector<BlockDoc> block(1 + rng() % 128);
    for (BlockDoc& doc : block) {
      const uint32_t kind = rng() % 100;
      if (kind < 5) {
        // A very short field with a large frequency.
        doc = {static_cast<uint8_t>(rng() % 3), 1 + rng() % 254};
      } else if (kind < 10) {
        doc = {static_cast<uint8_t>(rng() % 256), 1 + rng() % 254};
      } else {
        const uint32_t length = 1 + rng() % static_cast<uint32_t>(2 * segment_average + 1);
        doc = {fieldnorm::encode_fieldnorm(length), 1 + rng() % 4};
      }
    }
    const BlockDoc stored = serializer_choice(block, segment_average);
    const double max_tf = bit_width_max_tf(block);
    const auto weight = scoring::Bm25Weight::for_one_term(1 + rng() % 1000, 2000, searcher_average)
                            .boost_by(round % 3 == 0 ? 2.5f : 1.0f);
    const float bound = TermScorer::stored_max_bound(
        weight.weight(), max_tf, stored.first, stored.second, segment_average, searcher_average);
    float best = 0.0f;
    for (const auto& [id, tf] : block) {
      const float score = weight.score(id, tf);
      ASSERT_LE(score, bound) << "round " << round << ": id " << int(id) << " tf " << tf;
      best = std::max(best, score);
      ++checked;
    }
    if (searcher_average == segment_average) {
      // Under the segment's own average the stored document is the best
      // one: the bound is its score up to the safety margins (2^-17 twice).
      ASSERT_LE(bound, best * (1.0f + 3e-5f)) << "round " << round;
    }
    float min_norm = weight.tf_factor(0);
    for (int id = 1; id < 256; ++id) min_norm = std::min(min_norm, weight.tf_factor(id));
    if (bound < TermScorer::bound_for(weight.weight(), max_tf, min_norm)) ++tighter;
  }
  std::printf("%zu scores checked, %zu of 20000 bounds tighter than the bit-width bound\n", checked,
              tighter);
  EXPECT_GT(tighter, 10000u);
}

TEST(TermScorerBoundTest, StoredMaximumBoundRows) {
  struct Row {
    const char* name;
    std::vector<BlockDoc> block;
    float segment_average, searcher_average;
  };
  const uint8_t short_field = fieldnorm::encode_fieldnorm(1);
  const uint8_t long_field = fieldnorm::encode_fieldnorm(200);
  const std::vector<Row> rows = {
      // Under the segment's average 3, tf 1 in a one-token field is the
      // block maximum; under the searcher's 200, tf 100 in 200 tokens scores
      // well above it.
      {"stored pair beaten under a larger searcher average",
       {{short_field, 1}, {long_field, 100}},
       3.0f,
       200.0f},
      // The reverse: the stored pair is a long field with a large tf, a
      // short field wins once the average shrinks.
      {"stored pair beaten under a smaller searcher average",
       {{long_field, 100}, {short_field, 2}},
       200.0f,
       3.0f},
      {"same average", {{short_field, 1}, {long_field, 100}}, 50.0f, 50.0f},
      {"one document", {{fieldnorm::encode_fieldnorm(10), 3}}, 10.0f, 10.0f},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const BlockDoc stored = serializer_choice(row.block, row.segment_average);
    const auto weight = scoring::Bm25Weight::for_one_term(10, 1000, row.searcher_average);
    const float bound =
        TermScorer::stored_max_bound(weight.weight(), bit_width_max_tf(row.block), stored.first,
                                     stored.second, row.segment_average, row.searcher_average);
    float best = 0.0f;
    for (const auto& [id, tf] : row.block) best = std::max(best, weight.score(id, tf));
    EXPECT_LE(best, bound);
    if (row.segment_average != row.searcher_average) {
      // The case is adversarial: the stored pair's own score is not a bound.
      EXPECT_LT(weight.score(stored.first, stored.second), best);
    }
  }
  const auto weight = scoring::Bm25Weight::for_one_term(10, 1000, 5.0f);
  EXPECT_EQ(TermScorer::stored_max_bound(-1.0f, 4.0, 3, 2, 5.0f, 5.0f), 0.0f);
  EXPECT_TRUE(std::isnan(TermScorer::stored_max_bound(std::nanf(""), 4.0, 3, 2, 5.0f, 5.0f)));
  EXPECT_GE(TermScorer::stored_max_bound(weight.weight(), 4.0, 3, 2, 5.0f, 5.0f),
            weight.score(3, 2));
}

// Seeded random segments where some documents have very short fields and
// very large term frequencies, others long fields, with deletions.
struct RandomCorpus {
  TestIndex t;
  std::vector<SegmentMeta> segments;

  explicit RandomCorpus(uint32_t seed) {
    std::mt19937 rng(seed);
    const int num_segments = 1 + static_cast<int>(rng() % 3);
    for (int s = 0; s < num_segments; ++s) {
      const uint32_t max_doc = 200 + rng() % 1500;
      std::vector<uint32_t> lengths(max_doc);
      RawPostings postings;
      // Segments get different length profiles, so the segment's own
      // average length differs from the searcher's.
      const uint32_t base_len = s == 0 ? 3 : (s == 1 ? 60 : 400);
      for (uint32_t doc = 0; doc < max_doc; ++doc) {
        lengths[doc] = 1 + rng() % (2 * base_len);
        for (const char* term : {"alpha", "beta"}) {
          const uint32_t keep = std::string(term) == "alpha" ? 2 : 7;
          if (rng() % keep != 0) continue;
          uint32_t tf = 1 + rng() % 3;
          const uint32_t kind = rng() % 100;
          if (kind < 3) {
            tf = 100 + rng() % 5000;       // huge tf ...
            lengths[doc] = 1 + rng() % 2;  // ... in a very short field
          } else if (kind < 6) {
            tf = 1 + rng() % 255;
          }
          postings[term].emplace_back(doc, tf);
        }
      }
      SegmentMeta meta = t.write_raw_title_segment(max_doc, postings, lengths);
      if (rng() % 2 == 0) {
        std::set<DocId> deleted;
        for (uint32_t doc = 0; doc < max_doc; ++doc) {
          if (rng() % 10 == 0) deleted.insert(doc);
        }
        if (!deleted.empty()) meta = t.delete_docs(meta, deleted, 1);
      }
      segments.push_back(meta);
    }
    t.publish(segments);
  }
};

Searcher manual_searcher(const Index& index) {
  return IndexReaderBuilder(index)
      .reload_policy(ReloadPolicy::Manual)
      .try_into()
      .value()
      .searcher();
}

TEST(TermScorerBoundTest, BlockAndSegmentBoundsHoldOnEveryDocument) {
  for (uint32_t seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    RandomCorpus corpus(seed);
    Searcher searcher = manual_searcher(corpus.t.index);
    for (const char* text : {"alpha", "beta"}) {
      TermQuery query(corpus.t.title_term(text), IndexRecordOption::WithFreqs);
      auto weight = query.term_weight(EnableScoring::enabled_from_searcher(searcher)).value();
      size_t checked = 0;
      for (const auto& reader : searcher.segment_readers()) {
        auto scorer = weight->term_scorer(*reader, 1.0f).value();
        for (DocId doc = scorer->doc(); doc != END_DOC; doc = scorer->advance()) {
          const float score = scorer->score();
          ASSERT_LE(score, scorer->block_max_score()) << doc;
          ASSERT_LE(score, scorer->max_score()) << doc;
          ++checked;
        }
        EXPECT_FALSE(scorer->error().has_value());
      }
      EXPECT_GT(checked, 100u);
    }
  }
}

// Through written segments whose averages differ from the searcher's: the
// stored-maximum bound is used on some blocks (tighter than the bit-width
// bound alone) and holds on every document of its block.
TEST(TermScorerBoundTest, StoredMaximaTightenBlockBoundsOfWrittenSegments) {
  size_t blocks = 0, tighter = 0;
  for (uint32_t seed : {5u, 6u, 7u, 8u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    RandomCorpus corpus(seed);
    Searcher searcher = manual_searcher(corpus.t.index);
    for (const char* text : {"alpha", "beta"}) {
      TermQuery query(corpus.t.title_term(text), IndexRecordOption::WithFreqs);
      auto weight = query.term_weight(EnableScoring::enabled_from_searcher(searcher)).value();
      for (const auto& reader : searcher.segment_readers()) {
        // The scorer TermWeight makes, and one without the segment's
        // average, which can only use the bit-width bound.
        auto scorer = weight->term_scorer(*reader, 1.0f).value();
        auto inverted = reader->inverted_index(corpus.t.title).value();
        auto postings =
            inverted->read_postings(corpus.t.title_term(text), IndexRecordOption::WithFreqs)
                .value();
        ASSERT_TRUE(postings.has_value());
        TermScorer loose(std::move(*postings),
                         reader->get_fieldnorms_reader(corpus.t.title).value(),
                         weight->similarity_weight());
        while (scorer->doc() != END_DOC) {
          const DocId last = scorer->last_doc_in_block();
          const float bound = scorer->block_max_score();
          loose.shallow_seek(scorer->doc());
          ASSERT_EQ(loose.last_doc_in_block(), last);
          const float loose_bound = loose.block_max_score();
          ASSERT_LE(bound, loose_bound);
          ++blocks;
          tighter += bound < loose_bound ? 1 : 0;
          for (DocId doc = scorer->doc(); doc != END_DOC && doc <= last; doc = scorer->advance()) {
            ASSERT_LE(scorer->score(), bound) << doc;
          }
        }
        EXPECT_FALSE(scorer->error().has_value());
      }
    }
  }
  std::printf("%zu of %zu blocks got a tighter bound\n", tighter, blocks);
  // Most blocks hold a tf capped at 255 in the stored maximum, which is not
  // used; the others must be tightened.
  EXPECT_GE(tighter, 5u);
}

// Every alive match scored, ordered by score then address, cut at
// offset + limit: the reference for the pruned collection.
std::vector<std::pair<float, DocAddress>> exhaustive_top(const Searcher& searcher,
                                                         const TermQuery& query, size_t limit,
                                                         size_t offset) {
  auto weight = query.weight(EnableScoring::enabled_from_searcher(searcher)).value();
  std::vector<collector::ScoredDoc<DocAddress>> all;
  for (SegmentOrdinal ord = 0; ord < searcher.segment_readers().size(); ++ord) {
    const SegmentReader& reader = searcher.segment_reader(ord);
    EXPECT_TRUE(weight
                    ->for_each(reader,
                               [&](DocId doc, float score) {
                                 if (!reader.is_deleted(doc)) {
                                   all.push_back({score, DocAddress{ord, doc}});
                                 }
                               })
                    .has_value());
  }
  std::sort(all.begin(), all.end(), collector::ranks_before<DocAddress>);
  std::vector<std::pair<float, DocAddress>> top;
  for (size_t i = offset; i < all.size() && i < offset + limit; ++i) {
    top.emplace_back(all[i].score, all[i].doc);
  }
  return top;
}

// One segment: the searcher's average is the segment's, so a block whose
// stored maximum is trusted gets exactly its best score as bound.
TEST(TermScorerBoundTest, SingleSegmentBlockBoundIsTheBestScoreOfTheBlock) {
  const uint32_t seed = 77;
  std::printf("seed %u\n", seed);
  std::mt19937 rng(seed);
  TestIndex t;
  const uint32_t max_doc = 3000;
  std::vector<uint32_t> lengths(max_doc);
  RawPostings postings;
  for (DocId doc = 0; doc < max_doc; ++doc) {
    lengths[doc] = 1 + rng() % 120;
    uint32_t tf = 1 + rng() % 6;
    if (rng() % 400 == 0) {
      tf = 20 + rng() % 400;  // some past the 255 cap of the stored maximum
      lengths[doc] = 1 + rng() % 3;
    }
    if (rng() % 3 != 0) postings["omega"].emplace_back(doc, tf);
  }
  t.publish({t.write_raw_title_segment(max_doc, postings, lengths)});
  Searcher searcher = manual_searcher(t.index);
  TermQuery query(t.title_term("omega"), IndexRecordOption::WithFreqs);
  auto weight = query.term_weight(EnableScoring::enabled_from_searcher(searcher)).value();
  auto scorer = weight->term_scorer(searcher.segment_reader(0), 1.0f).value();
  size_t exact = 0;
  while (scorer->doc() != END_DOC) {
    const postings::SkipReader& skip = scorer->postings().block_cursor().skip_reader();
    const bool trusted = skip.is_bitpacked() && skip.block_max_term_freq() < 255;
    const DocId last = scorer->last_doc_in_block();
    const float bound = scorer->block_max_score();
    float best = -1.0f;
    for (DocId doc = scorer->doc(); doc != END_DOC && doc <= last; doc = scorer->advance()) {
      best = std::max(best, scorer->score());
    }
    ASSERT_LE(best, bound);
    if (trusted) {
      EXPECT_EQ(bound, best) << "block ending at " << last;
      ++exact;
    }
  }
  EXPECT_GE(exact, 5u);
  // Pruning with these bounds, which skips blocks whose bound equals the
  // threshold, still gives the exhaustive top documents.
  for (size_t limit : {1u, 10u, 100u}) {
    SCOPED_TRACE(limit);
    EXPECT_EQ(searcher.search(query, collector::TopDocs::with_limit(limit)).value(),
              exhaustive_top(searcher, query, limit, 0));
  }
}

TEST(TermScorerPruningTest, PrunedTopKEqualsExhaustiveCollection) {
  size_t compared = 0;
  for (uint32_t seed = 100; seed < 112; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    RandomCorpus corpus(seed);
    Searcher searcher = manual_searcher(corpus.t.index);
    for (const char* text : {"alpha", "beta"}) {
      TermQuery query(corpus.t.title_term(text), IndexRecordOption::WithFreqs);
      for (auto [limit, offset] : std::vector<std::pair<size_t, size_t>>{
               {1, 0}, {3, 0}, {10, 0}, {10, 5}, {50, 0}, {2, 40}}) {
        SCOPED_TRACE(std::string(text) + " limit " + std::to_string(limit) + " offset " +
                     std::to_string(offset));
        auto pruned =
            searcher.search(query, collector::TopDocs::with_limit(limit).and_offset(offset))
                .value();
        ASSERT_EQ(pruned, exhaustive_top(searcher, query, limit, offset));
        ++compared;
      }
    }
  }
  EXPECT_EQ(compared, 12u * 2u * 6u);
}

TEST(TermScorerPruningTest, PruningSkipsBlocksAndKeepsTies) {
  // 4000 documents with tf 1 in long fields, and a few with large tf in
  // short fields: the threshold rises early and whole blocks are passed
  // over. Equal-scoring documents must still come out by doc id.
  TestIndex t;
  const uint32_t max_doc = 4000;
  std::vector<uint32_t> lengths(max_doc, 50);
  RawPostings postings;
  for (DocId doc = 0; doc < max_doc; ++doc) {
    uint32_t tf = 1;
    if (doc % 997 == 0) {
      tf = 40;
      lengths[doc] = 2;
    }
    postings["gamma"].emplace_back(doc, tf);
  }
  t.publish({t.write_raw_title_segment(max_doc, postings, lengths)});
  Searcher searcher = manual_searcher(t.index);
  TermQuery query(t.title_term("gamma"), IndexRecordOption::WithFreqs);
  auto weight = query.term_weight(EnableScoring::enabled_from_searcher(searcher)).value();
  auto scorer = weight->term_scorer(searcher.segment_reader(0), 1.0f).value();
  // From a threshold just below the best score, the blocks holding only
  // tf 1 are passed over by their bound alone.
  const float best = weight->similarity_weight().score(fieldnorm::encode_fieldnorm(2), 40);
  std::vector<DocId> above;
  PruningStats stats;
  ASSERT_TRUE(block_max_pruning(
                  best * 0.9f, *scorer,
                  [&](DocId doc, float) {
                    above.push_back(doc);
                    return best * 0.9f;
                  },
                  &stats)
                  .has_value());
  EXPECT_EQ(above, (std::vector<DocId>{0, 997, 1994, 2991, 3988}));
  EXPECT_GE(stats.blocks_skipped, 20u);
  auto pruned = searcher.search(query, collector::TopDocs::with_limit(3)).value();
  EXPECT_EQ(pruned, exhaustive_top(searcher, query, 3, 0));
  ASSERT_EQ(pruned.size(), 3u);
  EXPECT_EQ(pruned[0].second.doc_id, 0u);
  EXPECT_EQ(pruned[1].second.doc_id, 997u);
  EXPECT_EQ(pruned[2].second.doc_id, 1994u);
}

TEST(TermScorerPruningTest, BlockBeyondItsLastDocIsAnErrorNotALoop) {
  // One term in 300 documents: two full blocks and a tail. The first skip
  // entry's last document (254) is lowered to 10, so the first block holds
  // documents beyond the last one its skip entry names.
  TestIndex t;
  RawPostings postings;
  for (DocId doc = 0; doc < 600; doc += 2) postings["gamma"].emplace_back(doc, 1);
  const SegmentMeta meta = t.write_raw_title_segment(600, postings, std::vector<uint32_t>(600, 5));
  const std::string path = meta.relative_path(SegmentComponent::Postings);
  const ManagedDirectory& directory = t.index.directory();
  OwnedBytes payload = directory.open_read(path).value().read_bytes().value();
  std::vector<uint8_t> bytes(payload.as_slice().begin(), payload.as_slice().end());
  // The title section comes first: the u64 token count, the term's skip
  // length as a one-byte VInt, then the first entry's u32 last document.
  ASSERT_GT(bytes.size(), 13u);
  ASSERT_NE(bytes[8] & 0x80, 0);  // the VInt's last (and only) byte
  ASSERT_EQ(bytes[9] | (bytes[10] << 8) | (bytes[11] << 16) | (bytes[12] << 24), 254);
  bytes[9] = 10;
  ASSERT_TRUE(directory.delete_file(path).has_value());
  WritePtr write = directory.open_write(path).value();
  ASSERT_TRUE(write->write_all(bytes).has_value());
  ASSERT_TRUE(std::move(*write).terminate().has_value());
  t.publish({meta});

  Searcher searcher = manual_searcher(t.index);
  TermQuery query(t.title_term("gamma"), IndexRecordOption::WithFreqs);
  auto top = searcher.search(query, collector::TopDocs::with_limit(1));
  ASSERT_FALSE(top.has_value());
  EXPECT_TRUE(top.error().is<MorvaneError::DataCorruption>()) << top.error().to_string();
}

TEST(TermScorerTest, ShallowSeekThenSeekLandsInTheTargetBlock) {
  TestIndex t;
  RawPostings postings;
  std::vector<uint32_t> lengths(1000, 5);
  for (DocId doc = 0; doc < 1000; doc += 2) postings["delta"].emplace_back(doc, 1 + doc % 4);
  t.publish({t.write_raw_title_segment(1000, postings, lengths)});
  Searcher searcher = manual_searcher(t.index);
  TermQuery query(t.title_term("delta"), IndexRecordOption::WithFreqs);
  auto weight = query.term_weight(EnableScoring::enabled_from_searcher(searcher)).value();
  auto scorer = weight->term_scorer(searcher.segment_reader(0), 1.0f).value();
  EXPECT_EQ(scorer->doc(), 0u);
  EXPECT_EQ(scorer->last_doc_in_block(), 254u);
  scorer->shallow_seek(600);
  EXPECT_EQ(scorer->doc(), 0u);  // not decoded yet
  EXPECT_EQ(scorer->last_doc_in_block(), 766u);
  EXPECT_EQ(scorer->seek(601), 602u);
  EXPECT_EQ(scorer->term_freq(), 1u + 602 % 4);
  scorer->shallow_seek(900);
  EXPECT_EQ(scorer->last_doc_in_block(), END_DOC);
  EXPECT_EQ(scorer->advance(), 768u);  // first document of the final block
  EXPECT_TRUE(scorer->freq_reading_enabled());
}

}  // namespace
}  // namespace morvane::query
