// Test helpers for the query scorers: a fake term scorer over a fixed list
// of (doc, score) postings with block boundaries and true block maxima, a
// wrapper that hides a scorer's concrete type, seeded random posting lists
// and a reference model of cursor behaviour. Test-only.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <span>
#include <vector>

#include "morvane/common/read_only_bit_set.h"
#include "morvane/query/scorer.h"

namespace morvane::query::testing {

// Number of rounds of a random test: `base`, or 20 times as many when the
// environment variable MORVANE_LONG_TESTS is set to a non-empty value.
inline int test_rounds(int base) {
  const char* long_tests = std::getenv("MORVANE_LONG_TESTS");
  return long_tests != nullptr && *long_tests != '\0' ? base * 20 : base;
}

// Prints the seed of a random test, so that a failure can be replayed.
inline void print_seed(uint64_t seed) {
  std::printf("random test seed: 0x%llx\n", static_cast<unsigned long long>(seed));
}

struct Posting {
  DocId doc;
  float score;
  bool operator==(const Posting&) const = default;
};

using PostingList = std::vector<Posting>;

// Calls made on the fakes, to check that documents are skipped.
struct CallCounts {
  size_t advances = 0;
  size_t seeks = 0;
  size_t scores = 0;
  size_t shallow_seeks = 0;
};

// A term scorer over `postings` (increasing docs), cut into blocks of
// `block_len` postings; the last block reports END_DOC as its last document,
// as postings do. max_score and block_max_score are the true maxima.
class FakeTermScorer final : public Scorer {
 public:
  FakeTermScorer(PostingList postings, size_t block_len, bool freq_reading = true,
                 CallCounts* counts = nullptr)
      : postings_(std::move(postings)),
        block_len_(block_len),
        freq_reading_(freq_reading),
        counts_(counts != nullptr ? counts : &own_counts_) {
    for (size_t start = 0; start < postings_.size(); start += block_len_) {
      float m = 0.0f;
      for (size_t i = start; i < std::min(postings_.size(), start + block_len_); ++i) {
        m = std::max(m, postings_[i].score);
      }
      block_max_.push_back(m);
      max_score_ = std::max(max_score_, m);
    }
  }

  DocId advance() override {
    ++counts_->advances;
    if (pos_ < postings_.size()) ++pos_;
    sync_block();
    return doc();
  }
  DocId seek(DocId target) override {
    ++counts_->seeks;
    EXPECT_GE(target, doc()) << "seek below the current document";
    auto it = std::lower_bound(postings_.begin() + static_cast<std::ptrdiff_t>(pos_), postings_.end(),
                               target, [](const Posting& p, DocId t) { return p.doc < t; });
    pos_ = static_cast<size_t>(it - postings_.begin());
    sync_block();
    return doc();
  }
  DocId doc() const override { return pos_ < postings_.size() ? postings_[pos_].doc : END_DOC; }
  uint32_t size_hint() const override { return static_cast<uint32_t>(postings_.size()); }
  float score() override {
    ++counts_->scores;
    EXPECT_LT(pos_, postings_.size()) << "score asked on END_DOC";
    return pos_ < postings_.size() ? postings_[pos_].score : 0.0f;
  }

  bool freq_reading_enabled() const { return freq_reading_; }
  float max_score() const { return max_score_; }
  void shallow_seek(DocId target) {
    ++counts_->shallow_seeks;
    while (block_ + 1 < block_max_.size() && block_last_doc(block_) < target) ++block_;
  }
  DocId last_doc_in_block() const {
    return block_ + 1 >= block_max_.size() ? END_DOC : block_last_doc(block_);
  }
  float block_max_score() { return block_max_.empty() ? 0.0f : block_max_[block_]; }

 private:
  DocId block_last_doc(size_t block) const { return postings_[(block + 1) * block_len_ - 1].doc; }
  void sync_block() {
    if (block_max_.empty()) return;
    block_ = std::max(block_, std::min(pos_ / block_len_, block_max_.size() - 1));
  }

  PostingList postings_;
  size_t block_len_;
  bool freq_reading_;
  CallCounts own_counts_;
  CallCounts* counts_;
  std::vector<float> block_max_;
  float max_score_ = 0.0f;
  size_t pos_ = 0;
  size_t block_ = 0;
};

// Forwards to another scorer without being a FakeTermScorer, so that the
// combination treats it as an arbitrary boxed scorer.
class OpaqueScorer final : public Scorer {
 public:
  explicit OpaqueScorer(BoxedScorer inner) : inner_(std::move(inner)) {}
  DocId advance() override { return inner_->advance(); }
  DocId seek(DocId target) override { return inner_->seek(target); }
  DocId doc() const override { return inner_->doc(); }
  uint32_t size_hint() const override { return inner_->size_hint(); }
  float score() override { return inner_->score(); }

 private:
  BoxedScorer inner_;
};

// How a list is turned into a scorer.
enum class Wrap { Term, TermNoFreqs, Opaque };

inline BoxedScorer make_scorer(const PostingList& list, Wrap wrap, size_t block_len = 8,
                               CallCounts* counts = nullptr) {
  switch (wrap) {
    case Wrap::Term:
      return std::make_unique<FakeTermScorer>(list, block_len, true, counts);
    case Wrap::TermNoFreqs:
      return std::make_unique<FakeTermScorer>(list, block_len, false, counts);
    case Wrap::Opaque:
      return std::make_unique<OpaqueScorer>(std::make_unique<FakeTermScorer>(list, block_len, true, counts));
  }
  return nullptr;
}

// A random list of documents below `max_doc` (each kept with probability
// `density`), scores drawn from a few values so that ties occur, or from a
// continuous range.
inline PostingList random_list(std::mt19937_64& rng, DocId max_doc, double density, bool tie_scores) {
  PostingList list;
  std::bernoulli_distribution keep(density);
  std::uniform_int_distribution<int> level(1, 8);
  std::uniform_real_distribution<float> real(0.01f, 5.0f);
  for (DocId d = 0; d < max_doc; ++d) {
    if (!keep(rng)) continue;
    list.push_back(Posting{d, tie_scores ? 0.5f * static_cast<float>(level(rng)) : real(rng)});
  }
  return list;
}

// A list whose documents lie far apart (gaps beyond a union window),
// in clusters.
inline PostingList random_sparse_list(std::mt19937_64& rng, size_t clusters) {
  PostingList list;
  std::uniform_int_distribution<DocId> gap(1, 20000);
  std::uniform_int_distribution<int> cluster_len(1, 40);
  std::uniform_int_distribution<DocId> step(1, 300);
  std::uniform_real_distribution<float> real(0.01f, 5.0f);
  DocId d = gap(rng) % 50;
  for (size_t c = 0; c < clusters; ++c) {
    const int len = cluster_len(rng);
    for (int i = 0; i < len; ++i) {
      list.push_back(Posting{d, real(rng)});
      d += step(rng);
    }
    d += gap(rng);
  }
  return list;
}

// An alive bit set over documents [0, max_doc) with each bit set with
// probability `alive_ratio`, in the serialized form segments use.
inline ReadOnlyBitSet random_alive(std::mt19937_64& rng, uint32_t max_doc, double alive_ratio) {
  std::vector<uint64_t> words((max_doc + 63) / 64, 0);
  std::bernoulli_distribution alive(alive_ratio);
  for (uint32_t d = 0; d < max_doc; ++d) {
    if (alive(rng)) words[d / 64] |= uint64_t{1} << (d % 64);
  }
  std::vector<uint8_t> bytes;
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(max_doc >> (8 * i)));
  for (uint64_t w : words) {
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<uint8_t>(w >> (8 * i)));
  }
  auto opened = ReadOnlyBitSet::open(OwnedBytes::from_vector(std::move(bytes)));
  EXPECT_TRUE(opened.has_value());
  return std::move(opened).value();
}

// Drives `scorer` and a model (the expected postings, increasing docs)
// through the same seeded mix of advance, near and far seeks and buffer
// fills, expecting the same documents (and scores, within `tolerance`
// relative, when `check_scores`). Ends by counting what is left, with
// `alive` when given.
inline void expect_same_cursor(Scorer& scorer, const PostingList& expected, std::mt19937_64& rng,
                               bool check_scores, float tolerance,
                               const ReadOnlyBitSet* alive = nullptr) {
  size_t pos = 0;
  const auto model_doc = [&] { return pos < expected.size() ? expected[pos].doc : END_DOC; };
  const auto check_here = [&](const char* op) {
    ASSERT_EQ(scorer.doc(), model_doc()) << "after " << op;
    if (check_scores && pos < expected.size()) {
      const float want = expected[pos].score;
      ASSERT_NEAR(scorer.score(), want, std::max(1e-30f, std::fabs(want) * tolerance))
          << "doc " << expected[pos].doc << " after " << op;
    }
  };
  check_here("creation");
  if (::testing::Test::HasFatalFailure()) return;
  std::uniform_int_distribution<int> op_dist(0, 9);
  std::uniform_int_distribution<DocId> near(0, 100);
  std::uniform_int_distribution<DocId> far(4000, 30000);
  size_t ops = 0;
  while (model_doc() != END_DOC && ops < 400) {
    ++ops;
    const int op = op_dist(rng);
    if (op < 5) {
      ++pos;
      ASSERT_EQ(scorer.advance(), model_doc());
      check_here("advance");
    } else if (op < 8) {
      const DocId target = std::min<DocId>(END_DOC, model_doc() + (op == 7 ? far(rng) : near(rng)));
      while (model_doc() < target) ++pos;
      ASSERT_EQ(scorer.seek(target), model_doc()) << "seek " << target;
      check_here("seek");
    } else if (op == 8) {
      // Seeking the current document stays.
      ASSERT_EQ(scorer.seek(model_doc()), model_doc());
      check_here("seek to current");
    } else {
      std::array<DocId, COLLECT_BLOCK_BUFFER_LEN> buffer;
      const size_t n = scorer.fill_buffer(std::span<DocId, COLLECT_BLOCK_BUFFER_LEN>(buffer));
      for (size_t i = 0; i < n; ++i, ++pos) {
        ASSERT_EQ(buffer[i], model_doc()) << "fill_buffer " << i;
      }
      if (n < COLLECT_BLOCK_BUFFER_LEN) {
        ASSERT_EQ(model_doc(), END_DOC);
      }
      check_here("fill_buffer");
    }
    if (::testing::Test::HasFatalFailure()) return;
  }
  uint32_t want = 0;
  for (size_t i = pos; i < expected.size(); ++i) {
    if (alive == nullptr || alive->contains(expected[i].doc)) ++want;
  }
  EXPECT_EQ(alive == nullptr ? scorer.count_including_deleted() : scorer.count(*alive), want);
  EXPECT_EQ(scorer.doc(), END_DOC);
}

// All documents of a scorer with their scores.
inline PostingList drain(Scorer& scorer) {
  PostingList out;
  for (DocId d = scorer.doc(); d != END_DOC; d = scorer.advance()) out.push_back(Posting{d, scorer.score()});
  return out;
}

// The best `k` (score, doc) pairs: higher score first, then smaller doc.
inline PostingList exhaustive_top_k(PostingList all, size_t k) {
  std::sort(all.begin(), all.end(), [](const Posting& a, const Posting& b) {
    return a.score != b.score ? a.score > b.score : a.doc < b.doc;
  });
  if (all.size() > k) all.resize(k);
  return all;
}

// A top-k buffer for pruning callbacks: its threshold is the k-th best score
// once k documents are in (documents arrive in increasing order, so an equal
// score can never enter), else the lowest float.
class TopK {
 public:
  explicit TopK(size_t k) : k_(k) {}
  float push(DocId doc, float score) {
    if (k_ == 0) return threshold();
    best_.push_back(Posting{doc, score});
    best_ = exhaustive_top_k(std::move(best_), k_);
    return threshold();
  }
  float threshold() const {
    return best_.size() < k_ || k_ == 0 ? -3.4028235e38f : best_.back().score;
  }
  const PostingList& result() const { return best_; }

 private:
  size_t k_;
  PostingList best_;
};

}  // namespace morvane::query::testing
