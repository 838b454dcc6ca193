#include "morvane/query/term_scorer.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "morvane/fieldnorm/fieldnorm_table.h"

namespace morvane::query {

namespace {

using postings::FreqReadingOption;

// 2^32: no u32 term frequency converts to a larger float.
constexpr double MAX_POSSIBLE_TF = 4294967296.0;

// The smallest float not below `value` (NaN stays NaN).
float round_up_to_float(double value) {
  float rounded = static_cast<float>(value);
  if (static_cast<double>(rounded) < value) {
    rounded = std::nextafter(rounded, std::numeric_limits<float>::infinity());
  }
  return rounded;
}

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
  return round_up_to_float(real * (1.0 + 1.0 / 1048576.0));
}

// Proof that stored_max_bound() bounds Bm25Weight::score() over a block.
//
// Notation: u = 2^-24; for a document d of the block, t its tf and L its
// length (the field-norm table entry of its id); a_s the segment's average
// (a float, recomputed here exactly as the serializer computed it), a the
// searcher's; k = K1 and beta = k * (1 - B), the single-precision constants
// taken as exact reals. Real normalisations:
//   c_s(d) = k (1 - B + B L / a_s),   c(d) = k (1 - B + B L / a),
// so c(d) - beta = r (c_s(d) - beta) with r = a_s / a > 0, and c_s(d) >= beta.
//
// 1. What the stored pair says. The serializer kept the document S of the
//    block with the largest computed v'(d) = fl(t / fl(t + cache_s[id]))
//    (its cache built under a_s) and stored its id and tf T (exact when
//    T < 255). Each computed value is within 10u (relative) of the real
//    v(d) = t / (t + c_s(d)): the cache entry within 6u (five roundings and
//    the conversion of L), the sum and the quotient one rounding each, and
//    v moves by at most the relative change of t or c. So for every d,
//    v(d) <= v(S) (1 + 10u) / (1 - 10u) <= V, where V is v(S) computed here
//    in double and raised by 2^-17 (about 128u). Since v = 1 / (1 + c_s/t):
//      c_s(d) >= q t   with q = max(0, 1/V - 1).
// 2. Under the searcher's average. From 1 and c_s(d) >= beta:
//      c(d) >= beta + r max(0, q t - beta),
//    hence v_a(d) = t / (t + c(d)) <= g(t) = t / (t + beta + r max(0, q t - beta)).
//    g grows on t <= beta/q (it is t / (t + beta) there). Beyond, g(t) =
//    t / (t (1 + r q) + beta (1 - r)) grows when r < 1 and does not grow
//    when r >= 1. With every tf of the block at most M (the bit width):
//    r < 1: max g = g(M);
//    r >= 1: max g = g(min(M, beta/q)) <= g(beta/q) = 1 / (1 + q) = V
//    (with q = 0, V >= 1 >= g).
// 3. The computed score. score(d) = fl(w * fl(t' / fl(t' + cache[id]))) with
//    the cache entry within 6u of c(d): score(d) <= w v_a(d) (1 + 10u) for
//    w > 0. The bound is w times that maximum in double, raised by 2^-16
//    (256u) and converted to a float (which loses at most u): it covers the
//    scoring error, the double arithmetic (K1 B / a_s is taken once and
//    multiplied, a relative error far below u) and the conversion.
// For w <= 0 every score is at most 0. The caller checks that both averages
// are finite and positive; any NaN on the way yields NaN, which prunes
// nothing.
float TermScorer::stored_max_bound(float weight, double max_tf, uint8_t fieldnorm_id,
                                   uint32_t term_freq, float segment_average,
                                   float searcher_average) {
  return StoredMaxBound(weight, segment_average, searcher_average)
      .bound(max_tf, fieldnorm_id, term_freq);
}

StoredMaxBound::StoredMaxBound(float weight, float segment_average, float searcher_average)
    : weight_(weight),
      segment_slope_(static_cast<double>(scoring::K1) * static_cast<double>(scoring::B) /
                     static_cast<double>(segment_average)),
      ratio_(static_cast<double>(segment_average) / static_cast<double>(searcher_average)) {}

float StoredMaxBound::bound(double max_tf, uint8_t fieldnorm_id, uint32_t term_freq) const {
  if (std::isnan(weight_)) return weight_;
  if (weight_ <= 0.0f) return 0.0f;
  constexpr double WRITER_MARGIN = 1.0 + 1.0 / 131072.0;  // 2^-17
  constexpr double SCORER_MARGIN = 1.0 + 1.0 / 65536.0;   // 2^-16
  const double beta = static_cast<double>(scoring::K1) * (1.0 - static_cast<double>(scoring::B));
  const double t_s = term_freq;
  const double c_s =
      beta + segment_slope_ * static_cast<double>(fieldnorm::decode_fieldnorm_id(fieldnorm_id));
  const double v = WRITER_MARGIN * t_s / (t_s + c_s);
  double g = v;
  if (ratio_ < 1.0) {
    const double q = std::max(0.0, 1.0 / v - 1.0);
    const double c = beta + ratio_ * std::max(0.0, q * max_tf - beta);
    g = max_tf / (max_tf + c);
  }
  return static_cast<float>(static_cast<double>(weight_) * g * SCORER_MARGIN);
}

TermScorer::TermScorer(postings::SegmentPostings postings,
                       fieldnorm::FieldNormReader fieldnorm_reader,
                       scoring::Bm25Weight similarity_weight,
                       std::optional<float> segment_average_fieldnorm)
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
  // The stored maxima need frequencies (they are only written with them)
  // and usable averages.
  const float searcher_average = similarity_weight_.average_fieldnorm();
  if (segment_average_fieldnorm && freq_reading_enabled() && !fieldnorm_reader_.constant_id() &&
      std::isfinite(*segment_average_fieldnorm) && *segment_average_fieldnorm > 0.0f &&
      std::isfinite(searcher_average) && searcher_average > 0.0f) {
    stored_max_.emplace(similarity_weight_.weight(), *segment_average_fieldnorm, searcher_average);
    stored_max_exact_ =
        *segment_average_fieldnorm == searcher_average && similarity_weight_.weight() > 0.0f;
  }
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

float TermScorer::bit_width_bound(const postings::BitPackedBlockInfo& info) {
  double max_tf = 1.0;
  if (freq_reading_enabled()) {
    // Frequencies are stored minus one on tf_num_bits bits when the block
    // is strictly delta-encoded, as they are otherwise.
    const double values = std::ldexp(1.0, info.tf_num_bits);
    if (!info.strict_delta_encoded || info.tf_num_bits > 32) {
      return bound_for(similarity_weight_.weight(), values - 1.0, min_norm_);
    }
    max_tf = values;
  }
  const uint8_t bits = std::min<uint8_t>(info.tf_num_bits, 32);
  const uint64_t bit = uint64_t{1} << bits;
  float& entry = bit_width_bounds_[bits];
  if ((bit_width_bounds_known_ & bit) == 0) {
    entry = bound_for(similarity_weight_.weight(), max_tf, min_norm_);
    bit_width_bounds_known_ |= bit;
  }
  return entry;
}

float TermScorer::compute_block_max_score() {
  const postings::BlockSegmentPostings& block = postings_.block_cursor();
  const postings::SkipReader& skip = block.skip_reader();
  if (skip.is_bitpacked()) {
    const postings::BitPackedBlockInfo& info = skip.block_info();
    float bound = bit_width_bound(info);
    // 0 means the serializer recorded no maximum; 255 and more reads as
    // the largest u32 and says too little.
    const uint32_t stored_tf = info.block_wand_term_freq;
    // The serializer always writes strictly encoded blocks.
    if (stored_max_ && stored_tf - 1 < 254 && info.strict_delta_encoded && !std::isnan(bound)) {
      float stored;
      if (stored_max_exact_) {
        // The serializer kept the document with the largest
        // fl(tf / fl(tf + cache[id])), its cache built by the same code from
        // the same average: the very value score() computes before it
        // multiplies by the weight, a rounding that never reverses an order
        // for a positive weight. So no document of the block scores above
        // the stored pair, whose score is reached.
        stored = similarity_weight_.score(info.block_wand_fieldnorm_id, stored_tf);
      } else {
        stored = stored_max_->bound(std::ldexp(1.0, info.tf_num_bits), info.block_wand_fieldnorm_id,
                                    stored_tf);
      }
      if (stored < bound) bound = stored;
    }
    return bound;
  }
  if (block.block_is_loaded()) {
    // The final block is decoded: its exact largest score.
    float bound = block.block_len() == 0 ? 0.0f : -std::numeric_limits<float>::infinity();
    for (size_t i = 0; i < block.block_len(); ++i) {
      const float score =
          similarity_weight_.score(fieldnorm_reader_.fieldnorm_id(block.doc(i)), block.freq(i));
      if (std::isnan(score)) return score;
      if (score > bound) bound = score;
    }
    return bound;
  }
  return max_score_;
}

scoring::Explanation TermScorer::explain() const {
  return similarity_weight_.explain(fieldnorm_reader_.fieldnorm_id(postings_.doc()),
                                    postings_.term_freq());
}

}  // namespace morvane::query
