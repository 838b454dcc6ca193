// The top-N buffer against a model: keeping the best top_n of a stream,
// with truncations and the threshold on the way, gives exactly the first
// top_n pairs of the fully sorted stream (ties by document, NaN last).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "morvane/collector/top_n_computer.h"
#include "morvane/reader/doc_address.h"

namespace morvane::collector {
namespace {

// Same pair, NaN scores compared as NaN.
bool same(const ScoredDoc<DocAddress>& a, const ScoredDoc<DocAddress>& b) {
  const bool scores_equal =
      (std::isnan(a.score) && std::isnan(b.score)) || a.score == b.score;
  return scores_equal && a.doc == b.doc;
}

TEST(TopNComputerTest, MatchesTheSortedStreamCutAtTopN) {
  const uint32_t seed = 424242;
  std::printf("seed %u\n", seed);
  std::mt19937 rng(seed);
  size_t compared = 0;
  for (size_t top_n : {1u, 2u, 3u, 7u, 20u, 21u, 64u}) {
    for (size_t num_pairs : {0u, 1u, 5u, 40u, 300u, 2000u}) {
      for (bool doc_order : {true, false}) {
        SCOPED_TRACE("top_n " + std::to_string(top_n) + " pairs " + std::to_string(num_pairs) +
                     (doc_order ? " in doc order" : " in random order"));
        // Few distinct scores, so that ties are common; an occasional NaN.
        std::vector<ScoredDoc<DocAddress>> stream;
        for (size_t i = 0; i < num_pairs; ++i) {
          const float score = rng() % 50 == 0 ? std::nanf("")
                                               : static_cast<float>(rng() % 12) * 0.25f;
          stream.push_back({score, DocAddress{static_cast<uint32_t>(i / 100),
                                              static_cast<DocId>(i % 100)}});
        }
        if (!doc_order) std::shuffle(stream.begin(), stream.end(), rng);
        TopNComputer<DocAddress> top(top_n);
        for (const auto& item : stream) top.push(item.score, item.doc);
        const std::vector<ScoredDoc<DocAddress>> got = std::move(top).into_sorted_vec();

        std::vector<ScoredDoc<DocAddress>> expected = stream;
        std::sort(expected.begin(), expected.end(), ranks_before<DocAddress>);
        expected.resize(std::min(expected.size(), top_n));
        ASSERT_EQ(got.size(), expected.size());
        for (size_t i = 0; i < got.size(); ++i) {
          EXPECT_TRUE(same(got[i], expected[i]))
              << i << ": got " << got[i].score << " " << got[i].doc.segment_ord << "/"
              << got[i].doc.doc_id << ", expected " << expected[i].score << " "
              << expected[i].doc.segment_ord << "/" << expected[i].doc.doc_id;
        }
        ++compared;
      }
    }
  }
  EXPECT_EQ(compared, 7u * 6u * 2u);
}

TEST(TopNComputerTest, ThresholdIsTheBestPairCut) {
  // top_n 2: four pushes fill the buffer (capacity 4); the fifth cuts it
  // to the best two first, and the third best becomes the threshold.
  TopNComputer<DocId> top(2);
  EXPECT_FALSE(top.threshold().has_value());
  for (DocId doc = 0; doc < 4; ++doc) top.push(static_cast<float>(doc), doc);
  EXPECT_FALSE(top.threshold().has_value());
  top.push(0.5f, 4);
  ASSERT_TRUE(top.threshold().has_value());
  EXPECT_EQ(*top.threshold(), 1.0f);
  // Below the threshold: dropped; the result is unchanged.
  top.push(0.75f, 5);
  const auto best = std::move(top).into_sorted_vec();
  ASSERT_EQ(best.size(), 2u);
  EXPECT_EQ(best[0].doc, 3u);
  EXPECT_EQ(best[1].doc, 2u);
}

}  // namespace
}  // namespace morvane::collector
