// TermScorer: the documents of one term in one segment with their BM25
// scores, plus the block-level upper bounds that let top-k collection skip
// whole postings blocks.
//
// Created on the term's first document (END_DOC when the term is absent);
// after the last document it stays on END_DOC. Damaged postings end it
// early and error() says why. Single owner (one segment task).
//
// Score bounds. score(doc) = w * (t / (t + c)) in single precision, with
// t = float(tf) and c = cache[field-norm id of doc]. max_score() and
// block_max_score() are upper bounds of every score() they cover. Two bounds
// are combined per block, and the smaller one is used:
// - the bit-width bound, from what is certain whatever wrote the block: the
//   frequency bit width (every tf of the block is at most 2^bits) and the
//   smallest normalisation the weight can apply (bound_for());
// - the stored-maximum bound, when the scorer knows the average field length
//   the segment's serializer chose its block maxima with: the stored
//   (field-norm id, tf) pair is the block's best document under that
//   average, which bounds every document of the block under the searcher's
//   own average too (stored_max_bound() holds the proof). When the two
//   averages are the same float, the weight's cache is the one the
//   serializer compared with, and the stored pair's own score is the exact
//   block maximum (compute_block_max_score() says why). A pair that cannot
//   be trusted (no maximum recorded, or a tf capped at 255) is not used.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "morvane/fieldnorm/fieldnorm_reader.h"
#include "morvane/postings/segment_postings.h"
#include "morvane/query/scorer.h"
#include "morvane/scoring/bm25_weight.h"
#include "morvane/scoring/explanation.h"

namespace morvane::query {

// The stored-maximum bound of TermScorer::stored_max_bound() with the
// constants of one scorer worked out once, so that a block costs one or two
// divisions.
class StoredMaxBound {
 public:
  // Requires: both averages finite and positive.
  StoredMaxBound(float weight, float segment_average, float searcher_average);

  // Requires: 1 <= term_freq < 255, max_tf >= 1.
  float bound(double max_tf, uint8_t fieldnorm_id, uint32_t term_freq) const;

 private:
  float weight_;
  double segment_slope_;  // K1 * B / segment average
  double ratio_;          // segment average / searcher average
};

class TermScorer final : public Scorer {
 public:
  // `segment_average_fieldnorm` is the average field length the segment's
  // block maxima were chosen with (the field's token count in the segment
  // divided by its number of field norms, in single precision, as the
  // postings serializer computes it); without it only the bit-width bound
  // is used. Give it only with the segment's real field-norm reader.
  TermScorer(postings::SegmentPostings postings, fieldnorm::FieldNormReader fieldnorm_reader,
             scoring::Bm25Weight similarity_weight,
             std::optional<float> segment_average_fieldnorm = std::nullopt);

  DocId doc() const override { return postings_.doc(); }
  DocId advance() override {
    // After a shallow_seek past the loaded block, continue in the block the
    // skip data stands on.
    if (!postings_.block_cursor().block_is_loaded()) [[unlikely]] {
      return postings_.seek(postings_.doc() + 1);
    }
    return postings_.advance();
  }
  DocId seek(DocId target) override { return postings_.seek(target); }
  size_t fill_buffer(std::span<DocId, COLLECT_BLOCK_BUFFER_LEN> buffer) override;
  uint32_t size_hint() const override { return postings_.size_hint(); }
  std::optional<MorvaneError> error() const override;

  float score() override {
    return similarity_weight_.score(fieldnorm_reader_.fieldnorm_id(postings_.doc()),
                                    postings_.term_freq());
  }
  uint32_t term_freq() const { return postings_.term_freq(); }
  uint8_t fieldnorm_id() const { return fieldnorm_reader_.fieldnorm_id(postings_.doc()); }

  // An upper bound of score() over every document of this segment.
  float max_score() const { return max_score_; }

  // Moves the skip data to the block holding `target` without decoding
  // documents. Requires: target >= doc().
  void shallow_seek(DocId target) { postings_.shallow_seek(target); }
  // Last doc of the block the skip data stands on (END_DOC for the final
  // block).
  DocId last_doc_in_block() const {
    return postings_.block_cursor().skip_reader().last_doc_in_block();
  }
  // An upper bound of score() over the documents of the block the skip data
  // stands on. Remembered until the block changes.
  float block_max_score() {
    const postings::BlockSegmentPostings& block = postings_.block_cursor();
    const DocId last_doc = block.skip_reader().last_doc_in_block();
    const bool loaded = block.block_is_loaded();
    if (cached_valid_ && cached_block_last_doc_ == last_doc && cached_block_loaded_ == loaded) {
      return cached_block_max_;
    }
    cached_valid_ = true;
    cached_block_last_doc_ = last_doc;
    cached_block_loaded_ = loaded;
    cached_block_max_ = compute_block_max_score();
    return cached_block_max_;
  }

  bool freq_reading_enabled() const;

  // The explanation of the current document's score.
  scoring::Explanation explain() const;

  const scoring::Bm25Weight& similarity_weight() const { return similarity_weight_; }
  const fieldnorm::FieldNormReader& fieldnorm_reader() const { return fieldnorm_reader_; }
  const postings::SegmentPostings& postings() const { return postings_; }

  // An upper bound of w * t / (t + c) for every t <= max_tf and every
  // normalisation c >= min_norm, as computed by Bm25Weight::score (exposed
  // for tests).
  static float bound_for(float weight, double max_tf, float min_norm);

  // An upper bound of score() for every document of a block whose stored
  // block maximum is (`fieldnorm_id`, `term_freq`), chosen under the average
  // length `segment_average`, whose frequencies are at most `max_tf`, scored
  // with `weight` under the average `searcher_average` (exposed for tests).
  // Requires: 1 <= term_freq < 255, both averages finite and positive.
  static float stored_max_bound(float weight, double max_tf, uint8_t fieldnorm_id,
                                uint32_t term_freq, float segment_average, float searcher_average);

 private:
  float compute_block_max_score();
  float bit_width_bound(const postings::BitPackedBlockInfo& info);

  postings::SegmentPostings postings_;
  fieldnorm::FieldNormReader fieldnorm_reader_;
  scoring::Bm25Weight similarity_weight_;
  float min_norm_;
  double max_tf_;
  // Present when the stored block maxima can be used.
  std::optional<StoredMaxBound> stored_max_;
  // Whether the segment's average is the searcher's, bit for bit (a single
  // segment): the stored pair's own score is then the block's best score.
  bool stored_max_exact_ = false;
  // Bit-width bounds of strictly encoded blocks, by frequency bit width,
  // computed on first use (bit i of the mask: entry i is there).
  std::array<float, 33> bit_width_bounds_;
  uint64_t bit_width_bounds_known_ = 0;
  float max_score_;
  // The block whose bound is cached, identified by its last doc and whether
  // it was loaded when the bound was computed (the final block gets an exact
  // bound once loaded).
  DocId cached_block_last_doc_ = 0;
  bool cached_block_loaded_ = false;
  bool cached_valid_ = false;
  float cached_block_max_ = 0.0f;
};

}  // namespace morvane::query
