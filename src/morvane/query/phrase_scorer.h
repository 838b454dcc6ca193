// PhraseScorer: the documents of one segment in which a phrase's terms occur
// at their relative positions, exactly (slop 0) or within a slop, scored by
// BM25 with the number of phrase occurrences as the term frequency.
//
// The terms' postings are intersected document by document (the rarest term
// drives); only for the documents of that intersection are the position
// lists read and compared. Each term's positions are read increased by its
// position offset (largest phrase offset minus the term's own), so that an
// exact occurrence gives every term the same adjusted position. The position
// buffers are members, reused from one document to the next.
//
// Created on the first matching document (END_DOC when there is none);
// after the last one it stays on END_DOC. Damaged postings or positions end
// it early and error() says why. Single owner (one segment task).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "morvane/fieldnorm/fieldnorm_reader.h"
#include "morvane/postings/segment_postings.h"
#include "morvane/query/passed_over_docs.h"
#include "morvane/query/scorer.h"
#include "morvane/query/term_scorer.h"
#include "morvane/scoring/bm25_weight.h"

namespace morvane::query {

// One term's postings cursor and the amount added to each of its positions.
struct PostingsWithOffset {
  postings::SegmentPostings postings;
  uint32_t offset;
};

class PhraseScorer final : public Scorer {
 public:
  // `terms` in phrase order, each read with positions; `similarity` (already
  // boosted) present when scoring, `fieldnorm_reader` the field's norms (a
  // constant reader when the field has none or scoring is off). The terms
  // are ordered by size hint (stable), aligned on their first common
  // document, and the scorer moves on to the first phrase match.
  // Requires: at least two terms.
  PhraseScorer(std::vector<PostingsWithOffset> terms,
               std::optional<scoring::Bm25Weight> similarity,
               fieldnorm::FieldNormReader fieldnorm_reader, uint32_t slop);

  DocId doc() const override { return doc_; }
  DocId advance() override;
  DocId seek(DocId target) override;
  size_t fill_buffer(std::span<DocId, COLLECT_BLOCK_BUFFER_LEN> buffer) override;
  // The size hint of the rarest term.
  uint32_t size_hint() const override { return terms_[0].postings.size_hint(); }
  uint32_t count(const ReadOnlyBitSet& alive) override;
  uint32_t count_including_deleted() override;
  std::optional<MorvaneError> error() const override;

  // BM25 of (field-norm id, phrase count) with a similarity, else 1.0.
  float score() override {
    if (!similarity_) return 1.0f;
    return similarity_->score(fieldnorm_reader_.fieldnorm_id(doc_), phrase_count_);
  }

  // Top-k collection from the current document on: callback(doc, score)
  // for every match scoring strictly above the threshold, which the
  // callback returns anew. A candidate whose score bound (score_bound())
  // cannot beat the threshold is passed over before its positions are read.
  // With `block_bound`, a scorer of one phrase term under the phrase's own
  // BM25 weight whose term frequencies bound the phrase count, whole blocks
  // of that term whose block maximum cannot beat the threshold are passed
  // over before the intersection looks at them: a phrase count never exceeds
  // the term's frequency, and BM25 grows with the frequency at a given field
  // length, so the block maximum bounds every phrase score in the block.
  // Requires: a similarity (scoring enabled); the bound scorer not advanced
  // by anyone else.
  //
  // When the rarest term's frequency bounds the phrase count (always but
  // for a positive slop with three terms or more), each of its documents is
  // first bounded by that frequency alone, and the other terms are only
  // sought for the documents that pass: most candidates of a top-k search
  // are dropped without a seek into the more frequent terms. Then a pass can
  // record the documents it passes over (record_passed_over), and a later
  // pass of a new scorer can visit only those (visit_only).
  template <class Callback>
  void for_each_pruning(float threshold, Callback&& callback, TermScorer* block_bound = nullptr) {
    const bool lead_bounds = slop_ == 0 || terms_.size() == 2;
    if (!lead_bounds && passed_over_ != nullptr) {
      passed_over_->abandon();
      passed_over_ = nullptr;
    }
    while (doc_ != END_DOC) {
      const float s = score();
      if (s > threshold) {
        threshold = callback(doc_, s);
      } else if (passed_over_ != nullptr) {
        passed_over_->add(doc_, doc_);
      }
      for (;;) {
        const DocId d = lead_bounds ? next_bounded_candidate(block_bound, threshold)
                        : block_bound == nullptr ? intersection_advance()
                                                 : next_candidate(*block_bound, threshold);
        if (d == END_DOC) {
          fail();
          break;
        }
        doc_ = d;
        if (score_bound() <= threshold) {
          if (passed_over_ != nullptr) passed_over_->add(doc_, doc_);
          continue;
        }
        if (phrase_match()) break;
        if (error_) {
          fail();
          break;
        }
      }
    }
  }

  // The next for_each_pruning records in `docs` every document it passes
  // over below its threshold (or abandons `docs` when it cannot tell them:
  // a positive slop with three terms or more). The documents it decides
  // (no phrase match, or delivered above the threshold) are left out.
  void record_passed_over(PassedOverDocs* docs) { passed_over_ = docs; }
  // The next for_each_pruning on a fresh scorer visits only the driving
  // term's documents in `docs` after the current one (a complete record
  // of an earlier pass with a threshold at least as high). Requires: the
  // rarest term's frequency bounding the phrase count, as when recorded.
  void visit_only(const PassedOverDocs* docs) {
    visit_only_ = docs;
    visit_index_ = 0;
  }

  // Occurrences of the phrase in the current document (0 when scoring is
  // off: the match is then decided at the first occurrence).
  uint32_t phrase_count() const { return phrase_count_; }
  uint8_t fieldnorm_id() const { return fieldnorm_reader_.fieldnorm_id(doc_); }
  const std::optional<scoring::Bm25Weight>& similarity() const { return similarity_; }

  // The position walks on adjusted position lists (increasing), exposed for
  // tests. Each returns the number of matches, or stops at the first one
  // when `first_only`.
  // Exact: left keeps the positions both lists hold.
  static void intersect_exact(std::vector<uint32_t>& left, std::span<const uint32_t> right);
  static uint32_t count_exact(std::span<const uint32_t> left, std::span<const uint32_t> right,
                              bool first_only);
  // Two terms, positive slop.
  static uint32_t count_two_with_slop(std::span<const uint32_t> left,
                                      std::span<const uint32_t> right, uint32_t slop,
                                      bool first_only);

 private:
  // Document intersection: the candidate after the current one, and the
  // first common document >= target.
  DocId intersection_advance();
  // Term `term`'s first document >= target; END_DOC, with error_ set, when
  // damaged postings answer below the target.
  DocId seek_term(size_t term, DocId target);
  DocId intersection_seek(DocId target);
  // The candidate after the current one in the first block of `bound`'s
  // term, from the next document on, whose block maximum beats `threshold`.
  DocId next_candidate(TermScorer& bound, float threshold) {
    DocId target = doc_ + 1;
    for (;;) {
      bound.shallow_seek(target);
      if (bound.block_max_score() > threshold) break;
      const DocId last = bound.last_doc_in_block();
      if (last == END_DOC) return END_DOC;
      target = last + 1;
    }
    return target == doc_ + 1 ? intersection_advance() : intersection_seek(target);
  }
  // The next document after the current one that every term holds and
  // whose rarest-term bound beats `threshold`: the rarest term's documents
  // whose block maximum (in `block_bound`, when given) or whose own
  // frequency and field norm cannot beat it are passed over before the
  // other terms are sought. Requires: a similarity, and the rarest term's
  // frequency bounding the phrase count.
  DocId next_bounded_candidate(TermScorer* block_bound, float threshold);
  // `candidate` (a document of the rarest term) when visit_only_ holds it,
  // else the rarest term's next document that it holds, or END_DOC.
  DocId within_visited(DocId candidate);
  // Bm25Weight::min_freq_beating for the threshold last given to
  // use_threshold: the per-document bound as an integer comparison, without
  // the division of a score. Computed for a field-norm id the first time it
  // is asked for under a threshold.
  void use_threshold(float threshold) {
    if (threshold != min_freq_threshold_) {
      min_freq_threshold_ = threshold;
      ++min_freq_generation_;
    }
  }
  uint32_t min_freq_to_beat(uint8_t fieldnorm_id) {
    if (min_freq_computed_at_[fieldnorm_id] != min_freq_generation_) [[unlikely]]
      compute_min_freq(fieldnorm_id);
    return min_freq_[fieldnorm_id];
  }
  void compute_min_freq(uint8_t fieldnorm_id);
  DocId align(DocId candidate);
  // Whether the document the cursors agree on holds the phrase; sets
  // phrase_count_ when scoring. A position read failure records error_
  // and answers false.
  bool phrase_match();
  bool read_positions(size_t term, std::vector<uint32_t>& output);
  // One carrying step of left_ (with carried_) against right_ under a
  // positive slop; with `keep_output` left_/carried_ become the positions
  // reached and the slop spent to reach them.
  uint32_t carry_step(bool keep_output, bool first_only);
  void append_output(uint32_t position, uint32_t spent);
  // The best score the current candidate can have: BM25 of the largest
  // phrase count its term frequencies allow. Each match consumes a position
  // of every list it compares, and exact matching only shrinks the left
  // list, so the count is at most the smallest frequency; a carrying step
  // may add positions to the left list, so with a positive slop and three
  // terms or more only the last term's frequency bounds it. Requires: a
  // similarity.
  float score_bound() const {
    const size_t n = terms_.size();
    uint32_t max_count = terms_[n - 1].postings.term_freq();
    if (slop_ == 0 || n == 2) {
      for (size_t i = 0; i + 1 < n; ++i) {
        max_count = std::min(max_count, terms_[i].postings.term_freq());
      }
    }
    return similarity_->score(fieldnorm_reader_.fieldnorm_id(doc_), max_count);
  }
  // Stops the cursor on a damage error.
  DocId fail();

  std::vector<PostingsWithOffset> terms_;  // by size hint, smallest first
  std::optional<scoring::Bm25Weight> similarity_;
  fieldnorm::FieldNormReader fieldnorm_reader_;
  uint32_t slop_;
  DocId doc_ = END_DOC;
  uint32_t phrase_count_ = 0;
  std::optional<MorvaneError> error_;
  std::vector<uint32_t> left_;
  std::vector<uint32_t> right_;
  // With a positive slop: the slop spent to reach each left_ position, and
  // the output of a carrying step before it replaces left_ and carried_.
  std::vector<uint32_t> carried_;
  std::vector<uint32_t> out_positions_;
  std::vector<uint32_t> out_carried_;
  // The table of min_freq_to_beat: entry i holds for min_freq_threshold_
  // when min_freq_computed_at_[i] is the current generation.
  float min_freq_threshold_ = std::numeric_limits<float>::quiet_NaN();
  uint32_t min_freq_generation_ = 1;
  std::array<uint32_t, 256> min_freq_computed_at_{};
  std::array<uint32_t, 256> min_freq_{};
  PassedOverDocs* passed_over_ = nullptr;
  const PassedOverDocs* visit_only_ = nullptr;
  size_t visit_index_ = 0;
};

}  // namespace morvane::query
