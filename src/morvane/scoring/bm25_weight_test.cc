/*
 * Checks Bm25Weight against FakeStatistics, a provider answering from fixed fields and a map keyed
 * by serialized term bytes. The tests compare single-term scores with a double-precision textbook
 * formula and check phrase idf sums, passing on of provider errors, the explanation tree, boost
 * and max score. They also cover doc_freq above the document count, agreement of min_freq_beating
 * with score over a grid of ids and thresholds, and precondition failures stopping the process.
 */
#include "morvane/scoring/bm25_weight.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "morvane/fieldnorm/fieldnorm_table.h"

namespace morvane::scoring {
namespace {

// Statistics from fixed tables; doc_freq of an unknown term fails.
class FakeStatistics : public Bm25StatisticsProvider {
 public:
  // These defaults give an average field length of 25000 / 1000 = 25, which the single-term and
  // explanation tests expect.
  uint64_t num_docs = 1000;
  uint64_t num_tokens = 25000;
  std::map<std::vector<uint8_t>, uint64_t> doc_freqs;
  int calls = 0;

  Result<uint64_t, MorvaneError> total_num_tokens(Field) const override { return num_tokens; }
  Result<uint64_t, MorvaneError> total_num_docs() const override { return num_docs; }
  // An unset term returns InvalidArgument "no stats", which ProviderErrorsAreReturned expects
  // passed through unchanged.
  Result<uint64_t, MorvaneError> doc_freq(const Term& term) const override {
    auto bytes = term.serialized_term();
    auto it = doc_freqs.find(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    if (it == doc_freqs.end()) return Err(MorvaneError(MorvaneError::InvalidArgument{"no stats"}));
    return it->second;
  }
  void set(const Term& term, uint64_t df) {
    auto bytes = term.serialized_term();
    doc_freqs[std::vector<uint8_t>(bytes.begin(), bytes.end())] = df;
  }
};

// Textbook BM25 in double precision.
double reference_score(uint64_t n, uint64_t N, double avgdl, double dl, double tf) {
  // N - n is taken in unsigned integers before 0.5 is added, as idf does, so the formula holds
  // only for n <= N.
  const double idf = std::log(1.0 + (N - n + 0.5) / (n + 0.5));
  // The constants 2.2, 1.2, 0.25 and 0.75 are K1 + 1, K1, 1 - B and B written out.
  return idf * 2.2 * tf / (tf + 1.2 * (0.25 + 0.75 * dl / avgdl));
}

TEST(Bm25WeightTest, SingleTermMatchesTextbookFormula) {
  FakeStatistics stats;
  const Term term = Term::from_field_text(Field(0), "fox");
  stats.set(term, 10);
  auto weight = Bm25Weight::for_terms(stats, std::span<const Term>(&term, 1));
  ASSERT_TRUE(weight.has_value());
  EXPECT_FLOAT_EQ(weight->average_fieldnorm(), 25.0f);
  struct Row {
    uint8_t fieldnorm_id;
    uint32_t tf;
  };
  // The rows span the first and last id and frequencies up to 1000; the tolerance is relative
  // because the weight works in single precision.
  for (Row row : {Row{0, 1}, Row{10, 1}, Row{25, 3}, Row{40, 7}, Row{200, 1000}, Row{255, 1}}) {
    const double expected =
        reference_score(10, 1000, 25.0, fieldnorm::decode_fieldnorm_id(row.fieldnorm_id), row.tf);
    EXPECT_NEAR(weight->score(row.fieldnorm_id, row.tf), expected, 1e-5 * expected)
        << int{row.fieldnorm_id} << " " << row.tf;
  }
  // Short documents score higher than long ones, more occurrences higher than fewer.
  EXPECT_GT(weight->score(5, 2), weight->score(60, 2));
  EXPECT_GT(weight->score(20, 3), weight->score(20, 2));
}

TEST(Bm25WeightTest, PhraseAddsIdfsWithoutChildren) {
  FakeStatistics stats;
  const std::vector<Term> terms = {Term::from_field_text(Field(1), "quick"),
                                   Term::from_field_text(Field(1), "fox")};
  // n = 100 gives ln(1 + 900.5 / 100.5); n = 1000, every document, gives ln(1 + 0.5 / 1000.5),
  // close to zero.
  stats.set(terms[0], 100);
  stats.set(terms[1], 1000);
  auto weight = Bm25Weight::for_terms(stats, terms);
  ASSERT_TRUE(weight.has_value());
  const Explanation& idf_explanation = *weight->idf_explanation();
  EXPECT_EQ(idf_explanation.description(), "idf");
  // Unlike the single-term node, the phrase sum carries no n and N children.
  EXPECT_TRUE(idf_explanation.details().empty());
  EXPECT_NEAR(idf_explanation.value(), std::log(1.0 + 900.5 / 100.5) + std::log(1.0 + 0.5 / 1000.5),
              1e-5);
  EXPECT_FLOAT_EQ(weight->weight(), idf_explanation.value() * 2.2f);
}

TEST(Bm25WeightTest, ProviderErrorsAreReturned) {
  FakeStatistics stats;
  const Term term = Term::from_field_text(Field(0), "unknown");
  // The term was never set, so doc_freq fails before any idf is computed.
  auto weight = Bm25Weight::for_terms(stats, std::span<const Term>(&term, 1));
  ASSERT_FALSE(weight.has_value());
  EXPECT_EQ(weight.error().to_string(), MorvaneError(MorvaneError::InvalidArgument{"no stats"}).to_string());
}

TEST(Bm25WeightTest, ExplanationTree) {
  FakeStatistics stats;
  const Term term = Term::from_field_text(Field(0), "fox");
  stats.set(term, 10);
  const Bm25Weight weight = Bm25Weight::for_terms(stats, std::span<const Term>(&term, 1)).value();
  // Id 41 decodes to a length of 42, the dl that the tf node reports below.
  const Explanation explanation = weight.explain(41, 3);
  EXPECT_EQ(explanation.description(), "TermQuery, product of...");
  EXPECT_FLOAT_EQ(explanation.value(), weight.score(41, 3));
  ASSERT_EQ(explanation.details().size(), 3u);
  EXPECT_EQ(explanation.details()[0].description(), "(K1+1)");
  EXPECT_FLOAT_EQ(explanation.details()[0].value(), 2.2f);

  const Explanation& idf_part = explanation.details()[1];
  EXPECT_EQ(idf_part.description(), "idf, computed as log(1 + (N - n + 0.5) / (n + 0.5))");
  ASSERT_EQ(idf_part.details().size(), 2u);
  EXPECT_EQ(idf_part.details()[0].description(), "n, number of docs containing this term");
  EXPECT_EQ(idf_part.details()[0].value(), 10.0f);
  EXPECT_EQ(idf_part.details()[1].description(), "N, total number of docs");
  EXPECT_EQ(idf_part.details()[1].value(), 1000.0f);

  const Explanation& tf_part = explanation.details()[2];
  EXPECT_EQ(tf_part.description(), "freq / (freq + k1 * (1 - b + b * dl / avgdl))");
  const std::vector<std::pair<std::string, float>> expected = {
      {"freq, occurrences of term within document", 3.0f},
      {"k1, term saturation parameter", 1.2f},
      {"b, length normalization parameter", 0.75f},
      {"dl, length of field", 42.0f},
      {"avgdl, average length of field", 25.0f}};
  ASSERT_EQ(tf_part.details().size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(tf_part.details()[i].description(), expected[i].first);
    EXPECT_FLOAT_EQ(tf_part.details()[i].value(), expected[i].second);
  }
}

TEST(Bm25WeightTest, FixedExplanationBoostAndMaxScore) {
  // A constant idf of 1 and avgdl 1 give a weight of 1 * 2.2.
  const Bm25Weight weight = Bm25Weight::create(Explanation("<no score>", 1.0f), 1.0f);
  EXPECT_FLOAT_EQ(weight.weight(), 2.2f);
  // avgdl 1: cache[id] = 1.2 * (0.25 + 0.75 * dl).
  EXPECT_FLOAT_EQ(weight.tf_factor(1), 1.2f);
  // Example: tf 1 over cache 1.2 gives 1 / 2.2, so the score is about 1.
  EXPECT_FLOAT_EQ(weight.score(1, 1), 2.2f * (1.0f / 2.2f));

  const Bm25Weight boosted = weight.boost_by(3.0f);
  // Only the weight scales and the cache is copied, so every score scales by the same factor of 3.
  EXPECT_FLOAT_EQ(boosted.score(1, 1), 3.0f * weight.score(1, 1));
  EXPECT_EQ(boosted.idf_explanation(), weight.idf_explanation());

  // The largest term frequency with the longest field's normalisation.
  EXPECT_FLOAT_EQ(weight.max_score(),
                  2.2f * (2013265920.0f / (2013265920.0f + weight.tf_factor(255))));
}

// doc_freq comes from the term dictionaries on disk: a damaged one may
// claim more documents than the index holds, which is an error, not a stop.
TEST(Bm25WeightTest, DocFreqAboveTheDocCountIsDataCorruption) {
  const Term a = Term::from_field_text(Field(0), "a");
  const Term b = Term::from_field_text(Field(0), "b");
  struct Row {
    std::string name;
    std::vector<Term> terms;
    uint64_t df_a;
    uint64_t df_b;
    std::string message;  // empty: a weight
  };
  // A df equal to the document count is the largest valid value and one more is rejected; in a
  // phrase the second term's count is checked too, after the first passes.
  const std::vector<Row> rows = {
      {"one term, every document", {a}, 1000, 1, ""},
      {"one term, one too many", {a}, 1001, 1,
       "Data corrupted: 'Data corruption: term found in 1001 documents of an index of 1000 "
       "documents'"},
      {"phrase, second term too many", {a, b}, 3, 5000,
       "Data corrupted: 'Data corruption: term found in 5000 documents of an index of 1000 "
       "documents'"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeStatistics stats;
    stats.set(a, row.df_a);
    stats.set(b, row.df_b);
    auto weight = Bm25Weight::for_terms(stats, row.terms);
    if (row.message.empty()) {
      ASSERT_TRUE(weight.has_value()) << weight.error().to_string();
      // The idf cannot be negative when n <= N, so neither can the weight.
      EXPECT_GE(weight->weight(), 0.0f);
      continue;
    }
    ASSERT_FALSE(weight.has_value());
    EXPECT_TRUE(weight.error().is<MorvaneError::DataCorruption>());
    EXPECT_EQ(weight.error().to_string(), row.message);
  }
}

// The frequency table must agree with the score at every field norm: a
// frequency below it never beats the threshold, the frequency itself does.
TEST(Bm25WeightTest, MinFreqBeatingAgreesWithTheScore) {
  // These are n = 30 of 1000 documents with avgdl 12.5; the values only need to give a positive
  // weight.
  const Bm25Weight weight = Bm25Weight::for_one_term(30, 1000, 12.5f);
  // A near-ceiling score: thresholds up to 0.99999 of it push the answer into large frequencies,
  // where the bracket and the bisection matter.
  const float top = weight.score(0, 1'000'000);
  // Thresholds -1 and 0 give 1, since every score here is positive.
  const std::vector<float> thresholds = {-1.0f,         0.0f,         weight.score(200, 1),
                                         top * 0.5f,    top * 0.9f,   top * 0.999f,
                                         top * 0.99999f, weight.score(5, 3)};
  for (float threshold : thresholds) {
    // Steps of 17 visit 0, 17, ... 255, so both end ids are covered.
    for (int id = 0; id < 256; id += 17) {
      SCOPED_TRACE("threshold " + std::to_string(threshold) + ", id " + std::to_string(id));
      const auto fieldnorm_id = static_cast<uint8_t>(id);
      const uint32_t min_freq = weight.min_freq_beating(fieldnorm_id, threshold);
      ASSERT_GE(min_freq, 1u);
      if (min_freq > 1) {
        EXPECT_LE(weight.score(fieldnorm_id, min_freq - 1), threshold);
      }
      if (min_freq < UINT32_MAX) {
        EXPECT_GT(weight.score(fieldnorm_id, min_freq), threshold);
      }
      // A brute-force sweep of the smaller frequencies, capped at 2000 to bound the run time.
      for (uint32_t tf = 1; tf < std::min<uint32_t>(min_freq, 2000); ++tf) {
        ASSERT_LE(weight.score(fieldnorm_id, tf), threshold) << "tf " << tf;
      }
    }
  }
  // Nothing reaches a threshold at the weight itself; NaN prunes nothing.
  EXPECT_EQ(weight.min_freq_beating(0, weight.weight()), UINT32_MAX);
  // NaN compares false, so the negated test in min_freq_beating lets tf 1 beat it.
  EXPECT_EQ(weight.min_freq_beating(7, std::nanf("")), 1u);
}

TEST(Bm25WeightDeathTest, ProgrammingErrorsStop) {
  FakeStatistics stats;
  // An empty braced list becomes an empty span, which hits the first check.
  EXPECT_DEATH((void)Bm25Weight::for_terms(stats, {}), "Bm25 requires at least one term");
  const std::vector<Term> mixed = {Term::from_field_text(Field(0), "a"),
                                   Term::from_field_text(Field(1), "a")};
  // The second term's field differs, so the loop's check stops the process before any statistics
  // are read.
  EXPECT_DEATH((void)Bm25Weight::for_terms(stats, mixed), "All terms must belong to the same field.");
}

}  // namespace
}  // namespace morvane::scoring
