/*
 * Builds BM25 weights from corpus statistics and scores documents with them. for_terms reads the
 * totals and each term's document frequency from the provider and checks each frequency. It then
 * passes the idf as an Explanation to create, which multiplies it by K1 + 1. The constructor fills
 * the normalisation table once; score, min_freq_beating, max_score and explain only read it, and
 * boost_by copies it unchanged.
 */
#include "morvane/scoring/bm25_weight.h"

#include <cmath>
#include <limits>
#include <string>

#include "morvane/common/check.h"
#include "morvane/error/data_corruption.h"
#include "morvane/fieldnorm/fieldnorm_table.h"

namespace morvane::scoring {

namespace {

constexpr float K1_PLUS_ONE = K1 + 1.0f;
// The largest field-norm length rounded to single precision (bits 0x4EF00000).
constexpr float MAX_TF = 2013265920.0f;

// The single-term idf node; phrases get a childless "idf" sum instead.
Explanation idf_explain(uint64_t doc_freq, uint64_t doc_count) {
  Explanation explanation("idf, computed as log(1 + (N - n + 0.5) / (n + 0.5))",
                          idf(doc_freq, doc_count));
  explanation.add_const("n, number of docs containing this term", static_cast<float>(doc_freq));
  explanation.add_const("N, total number of docs", static_cast<float>(doc_count));
  return explanation;
}

// The statistics come from the segments' term dictionaries and metadata: a
// damaged dictionary can claim more documents than the index holds.
Result<void, MorvaneError> check_doc_freq(uint64_t doc_freq, uint64_t doc_count) {
  // Equality is allowed: a term in every document gets an idf near zero.
  if (doc_freq <= doc_count) return Ok();
  return Err(MorvaneError(DataCorruption::comment_only(
      "term found in " + std::to_string(doc_freq) + " documents of an index of " +
      std::to_string(doc_count) + " documents")));
}

}  // namespace

// Example: n = 10, N = 1000 gives x = 990.5 / 10.5 ≈ 94.33 and idf ≈ 4.557. The subtraction is
// unsigned, which is why the check comes first.
float idf(uint64_t doc_freq, uint64_t doc_count) {
  MORVANE_CHECK(doc_freq <= doc_count, "assertion failed: doc_freq <= doc_count");
  const float x = (static_cast<float>(doc_count - doc_freq) + 0.5f) /
                  (static_cast<float>(doc_freq) + 0.5f);
  return std::log(1.0f + x);
}

Bm25Weight::Bm25Weight(std::optional<Explanation> idf_explanation, float weight,
                       float average_fieldnorm)
    : idf_explanation_(std::move(idf_explanation)),
      weight_(weight),
      average_fieldnorm_(average_fieldnorm) {
  // There is one entry per possible id byte, so score needs no bounds case. With avgdl 25, an id
  // whose dl is 25 gets 1.2 * (0.25 + 0.75) = 1.2.
  for (size_t id = 0; id < cache_.size(); ++id) {
    const float dl = static_cast<float>(fieldnorm::FIELD_NORMS_TABLE[id]);
    cache_[id] = K1 * (1.0f - B + B * dl / average_fieldnorm);
  }
}

Result<Bm25Weight, MorvaneError> Bm25Weight::for_terms(const Bm25StatisticsProvider& statistics,
                                                       std::span<const Term> terms) {
  // These checks stop the process: an empty or mixed list is a caller's mistake, not bad data.
  MORVANE_CHECK(!terms.empty(), "Bm25 requires at least one term");
  const Field field = terms[0].field();
  for (const Term& term : terms.subspan(1)) {
    MORVANE_CHECK(term.field() == field, "All terms must belong to the same field.");
  }
  MORVANE_ASSIGN_OR_RETURN(uint64_t total_num_tokens, statistics.total_num_tokens(field));
  MORVANE_ASSIGN_OR_RETURN(uint64_t total_num_docs, statistics.total_num_docs());
  const float average_fieldnorm =
      static_cast<float>(total_num_tokens) / static_cast<float>(total_num_docs);

  if (terms.size() == 1) {
    MORVANE_ASSIGN_OR_RETURN(uint64_t doc_freq, statistics.doc_freq(terms[0]));
    // This runs before idf, which would otherwise stop the process on damaged statistics.
    MORVANE_TRY(check_doc_freq(doc_freq, total_num_docs));
    return for_one_term(doc_freq, total_num_docs, average_fieldnorm);
  }
  // For a phrase the idfs are summed, and the first failing term ends the loop.
  float idf_sum = 0.0f;
  for (const Term& term : terms) {
    MORVANE_ASSIGN_OR_RETURN(uint64_t doc_freq, statistics.doc_freq(term));
    MORVANE_TRY(check_doc_freq(doc_freq, total_num_docs));
    idf_sum += idf(doc_freq, total_num_docs);
  }
  return create(Explanation("idf", idf_sum), average_fieldnorm);
}

Bm25Weight Bm25Weight::for_one_term(uint64_t doc_freq, uint64_t doc_count,
                                    float average_fieldnorm) {
  return create(idf_explain(doc_freq, doc_count), average_fieldnorm);
}

Bm25Weight Bm25Weight::create(Explanation idf_explanation, float average_fieldnorm) {
  // For example, an idf of 4.557 gives a weight of about 10.03.
  const float weight = idf_explanation.value() * K1_PLUS_ONE;
  return Bm25Weight(std::move(idf_explanation), weight, average_fieldnorm);
}

Bm25Weight Bm25Weight::boost_by(float boost) const {
  Bm25Weight boosted = *this;
  boosted.weight_ = weight_ * boost;
  return boosted;
}

uint32_t Bm25Weight::min_freq_beating(uint8_t fieldnorm_id, float threshold) const {
  // Negated so that with a NaN on either side every frequency beats it: a
  // bound that cannot be compared prunes nothing.
  auto beats = [&](uint32_t freq) { return !(score(fieldnorm_id, freq) <= threshold); };
  // This value is kept when even UINT32_MAX does not beat the threshold.
  uint32_t freq = std::numeric_limits<uint32_t>::max();
  if (beats(1)) {
    freq = 1;
  } else if (beats(freq)) {
    // The smallest frequency that beats it lies in (lo, hi]. BM25 grows
    // with the frequency, and weight * f / (f + c) > t  <=>
    // f > t * c / (weight - t) gives a bracket that is usually exact; the
    // score itself decides, so that the table agrees with it.
    uint32_t lo = 1;
    uint32_t hi = freq;
    const double weight = weight_;
    const double guess = threshold * static_cast<double>(cache_[fieldnorm_id]) /
                         (weight - threshold);
    // The range test keeps g in [2, hi - 1], so lo never beats and hi always beats after either
    // branch; NaN or huge guesses fall to plain bisection. Example: weight 10, cache 1.2,
    // threshold 5: the guess is 1.2 and g = 2 beats (6.25) while 1 does not (4.55), so the answer
    // is 2.
    if (guess >= 1.0 && guess < static_cast<double>(hi - 1)) {
      const uint32_t g = static_cast<uint32_t>(guess) + 1;
      if (beats(g)) {
        hi = g;
        if (!beats(g - 1)) lo = g - 1;
      } else {
        lo = g;
      }
    }
    while (hi - lo > 1) {
      // Written so it cannot overflow near UINT32_MAX; the loop takes at most 32 halvings.
      const uint32_t mid = lo + (hi - lo) / 2;
      (beats(mid) ? hi : lo) = mid;
    }
    freq = hi;
  }
  return freq;
}

float Bm25Weight::max_score() const { return weight_ * (MAX_TF / (MAX_TF + cache_[255])); }

Explanation Bm25Weight::explain(uint8_t fieldnorm_id, uint32_t term_freq) const {
  const float tf = static_cast<float>(term_freq);
  // This is the same quotient as score, so the root's value equals score(fieldnorm_id, term_freq).
  Explanation tf_explanation("freq / (freq + k1 * (1 - b + b * dl / avgdl))",
                             tf / (tf + cache_[fieldnorm_id]));
  tf_explanation.add_const("freq, occurrences of term within document", tf);
  tf_explanation.add_const("k1, term saturation parameter", K1);
  tf_explanation.add_const("b, length normalization parameter", B);
  tf_explanation.add_const("dl, length of field",
                           static_cast<float>(fieldnorm::decode_fieldnorm_id(fieldnorm_id)));
  tf_explanation.add_const("avgdl, average length of field", average_fieldnorm_);

  Explanation explanation("TermQuery, product of...", weight_ * tf_explanation.value());
  explanation.add_const("(K1+1)", K1_PLUS_ONE);
  // create always supplies one, so the children are (K1+1), idf, tf.
  if (idf_explanation_) explanation.add_detail(*idf_explanation_);
  explanation.add_detail(std::move(tf_explanation));
  return explanation;
}

}  // namespace morvane::scoring
