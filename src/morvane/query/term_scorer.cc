#include "morvane/query/term_scorer.h"

#include <cmath>
#include <limits>

namespace morvane::query {

namespace {

using postings::FreqReadingOption;

// 2^32: no u32 term frequency converts to a larger float.
constexpr double MAX_POSSIBLE_TF = 4294967296.0;

}  // namespace

// Proof that bound_for() bounds Bm25Weight::score().
//
// score computes s = fl(w * fl(t / fl(t + c))) with t = fl(tf), every fl()
// rounding to nearest in single precision, so with u = 2^-24 each step's
// relative error is at most u (all operands are positive and far from the
// subnormal range: t >= 1, c >= 0.3 for a positive average length).
//   fl(t + c) >= (t + c)(1 - u),  fl(t / d) <= (t / d)(1 + u),
//   fl(w * q) <= w * q * (1 + u)         (w > 0)
// hence s <= r(t, c) * (1 + u)^2 / (1 - u) with r(t, c) = w t / (t + c).
// For w > 0 and c > 0, r grows with t and shrinks with c; fl(tf) is monotone
// in tf. So for every document with tf <= T and c >= C:
//   s <= r(T, C) * (1 + u)^2 / (1 - u) < r(T, C) * (1 + 2^-21).
// bound_for evaluates r(T, C) in double (relative error below 2^-50),
// multiplies it by (1 + 2^-20) and rounds the result up to a float, which
// covers both error terms. For w <= 0, s = w * q with q >= 0 is at most 0.
// A NaN weight or normalisation gives NaN, which never compares below a
// threshold, so nothing is skipped; an infinite normalisation gives 0, the
// exact score.
float TermScorer::bound_for(float weight, double max_tf, float min_norm) {
  if (std::isnan(weight) || std::isnan(min_norm)) return std::numeric_limits<float>::quiet_NaN();
  if (weight <= 0.0f) return 0.0f;
  const double w = weight;
  const double c = min_norm;
  const double real = std::isinf(c) ? 0.0 : w * (max_tf / (max_tf + c));
  const double inflated = real * (1.0 + 1.0 / 1048576.0);
  float bound = static_cast<float>(inflated);
  if (static_cast<double>(bound) < inflated) {
    bound = std::nextafter(bound, std::numeric_limits<float>::infinity());
  }
  return bound;
}

TermScorer::TermScorer(postings::SegmentPostings postings,
                       fieldnorm::FieldNormReader fieldnorm_reader,
                       scoring::Bm25Weight similarity_weight)
    : postings_(std::move(postings)),
      fieldnorm_reader_(std::move(fieldnorm_reader)),
      similarity_weight_(std::move(similarity_weight)) {
  // The smallest normalisation any document can get: the entry of the
  // constant id, or the smallest entry (NaN if any entry is NaN).
  if (std::optional<uint8_t> id = fieldnorm_reader_.constant_id()) {
    min_norm_ = similarity_weight_.tf_factor(*id);
  } else {
    min_norm_ = std::numeric_limits<float>::infinity();
    for (int id = 0; id < 256; ++id) {
      const float c = similarity_weight_.tf_factor(static_cast<uint8_t>(id));
      if (std::isnan(c)) {
        min_norm_ = c;
        break;
      }
      if (c < min_norm_) min_norm_ = c;
    }
  }
  // Without frequencies every document reads tf 1.
  max_tf_ = freq_reading_enabled() ? MAX_POSSIBLE_TF : 1.0;
  max_score_ = bound_for(similarity_weight_.weight(), max_tf_, min_norm_);
}

bool TermScorer::freq_reading_enabled() const {
  return postings_.block_cursor().freq_reading_option() == FreqReadingOption::ReadFreq;
}

std::optional<MorvaneError> TermScorer::error() const {
  if (std::optional<IoError> error = postings_.error()) return MorvaneError(std::move(*error));
  return std::nullopt;
}

size_t TermScorer::fill_buffer(std::span<DocId, COLLECT_BLOCK_BUFFER_LEN> buffer) {
  size_t n = 0;
  for (DocId doc = this->doc(); doc != END_DOC && n < buffer.size(); doc = advance()) {
    buffer[n++] = doc;
  }
  return n;
}

float TermScorer::block_max_score() {
  const postings::BlockSegmentPostings& block = postings_.block_cursor();
  const postings::SkipReader& skip = block.skip_reader();
  const DocId last_doc = skip.last_doc_in_block();
  const bool loaded = block.block_is_loaded();
  if (cached_valid_ && cached_block_last_doc_ == last_doc && cached_block_loaded_ == loaded) {
    return cached_block_max_;
  }
  float bound;
  if (skip.is_bitpacked()) {
    double max_tf = 1.0;
    if (freq_reading_enabled()) {
      // Frequencies are stored minus one on tf_num_bits bits when the block
      // is strictly delta-encoded, as they are otherwise.
      const double values = std::ldexp(1.0, skip.block_info().tf_num_bits);
      max_tf = skip.block_info().strict_delta_encoded ? values : values - 1.0;
    }
    bound = bound_for(similarity_weight_.weight(), max_tf, min_norm_);
  } else if (loaded) {
    // The final block is decoded: its exact largest score.
    bound = block.block_len() == 0 ? 0.0f : -std::numeric_limits<float>::infinity();
    for (size_t i = 0; i < block.block_len(); ++i) {
      const float score =
          similarity_weight_.score(fieldnorm_reader_.fieldnorm_id(block.doc(i)), block.freq(i));
      if (std::isnan(score)) {
        bound = score;
        break;
      }
      if (score > bound) bound = score;
    }
  } else {
    bound = max_score_;
  }
  cached_valid_ = true;
  cached_block_last_doc_ = last_doc;
  cached_block_loaded_ = loaded;
  cached_block_max_ = bound;
  return bound;
}

scoring::Explanation TermScorer::explain() const {
  return similarity_weight_.explain(fieldnorm_reader_.fieldnorm_id(postings_.doc()),
                                    postings_.term_freq());
}

}  // namespace morvane::query
