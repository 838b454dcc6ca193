// Bm25Weight: the BM25 similarity of one term (or one phrase) in one field.
//
// score(id, tf) = weight * tf / (tf + cache[id]), where weight is the idf
// times (K1 + 1) (times any boost) and cache[id] = K1 * (1 - B + B * dl / avgdl)
// is precomputed for the field length dl each field-norm id stands for, so a
// document costs one lookup, one addition and one division. Immutable after
// construction; shared freely between threads.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "morvane/common/result.h"
#include "morvane/error/morvane_error.h"
#include "morvane/schema/term.h"
#include "morvane/scoring/bm25_statistics_provider.h"
#include "morvane/scoring/explanation.h"

namespace morvane::scoring {

inline constexpr float K1 = 1.2f;
inline constexpr float B = 0.75f;

// ln(1 + (N - n + 0.5) / (n + 0.5)) in single precision, N - n subtracted as
// integers. Requires: doc_freq <= doc_count.
float idf(uint64_t doc_freq, uint64_t doc_count);

class Bm25Weight {
 public:
  // The weight of `terms` (all of one field; one term, or the terms of a
  // phrase whose idfs add up). Failures: the provider's; a term's doc_freq
  // above total_num_docs (damaged statistics) is DataCorruption. Requires: at
  // least one term ("Bm25 requires at least one term"), one field ("All terms
  // must belong to the same field.").
  static Result<Bm25Weight, MorvaneError> for_terms(const Bm25StatisticsProvider& statistics,
                                                    std::span<const Term> terms);

  // The weight of one term found in `doc_freq` of `doc_count` documents of a
  // field whose average length is `average_fieldnorm`. Requires: doc_freq <=
  // doc_count.
  static Bm25Weight for_one_term(uint64_t doc_freq, uint64_t doc_count, float average_fieldnorm);

  // weight = idf_explanation.value() * (K1 + 1); cache for `average_fieldnorm`.
  static Bm25Weight create(Explanation idf_explanation, float average_fieldnorm);

  // A copy whose weight is multiplied by `boost`.
  Bm25Weight boost_by(float boost) const;

  float score(uint8_t fieldnorm_id, uint32_t term_freq) const {
    const float tf = static_cast<float>(term_freq);
    return weight_ * (tf / (tf + cache_[fieldnorm_id]));
  }

  // The smallest term frequency whose score at `fieldnorm_id` is not at or
  // below `threshold` (UINT32_MAX when no frequency's is): a bound on
  // scores becomes an integer comparison. With NaN on either side, 1.
  uint32_t min_freq_beating(uint8_t fieldnorm_id, float threshold) const;

  // The score no document can exceed: the largest term frequency with the
  // largest field norm's normalisation.
  float max_score() const;

  // The breakdown of score(fieldnorm_id, term_freq).
  Explanation explain(uint8_t fieldnorm_id, uint32_t term_freq) const;

  // The normalisation K1 * (1 - B + B * dl(id) / avgdl) of field-norm id `id`.
  float tf_factor(uint8_t fieldnorm_id) const { return cache_[fieldnorm_id]; }
  float weight() const { return weight_; }
  float average_fieldnorm() const { return average_fieldnorm_; }
  const std::optional<Explanation>& idf_explanation() const { return idf_explanation_; }

 private:
  Bm25Weight(std::optional<Explanation> idf_explanation, float weight, float average_fieldnorm);

  std::optional<Explanation> idf_explanation_;
  float weight_;
  float average_fieldnorm_;
  std::array<float, 256> cache_;
};

}  // namespace morvane::scoring
