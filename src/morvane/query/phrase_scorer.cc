/*
 * Finds, one document at a time, the documents where every phrase term occurs at matching adjusted
 * positions, and how often. The document cursors are intersected first, with the rarest term at
 * terms_[0] leading, through align, intersection_advance, intersection_seek, or
 * next_bounded_candidate when pruning. For each common document, phrase_match reads positions into
 * the reused left_/right_ buffers, narrows left_ term by term, and counts it against the last
 * term. With slop 0 these walks are sorted merges; with a positive slop, carry_step keeps beside
 * each surviving position the slop already spent, in carried_. Postings damage or a failed
 * position read is stored in error_ and ends the cursor through fail().
 */
#include "morvane/query/phrase_scorer.h"

#include <algorithm>

#include "morvane/common/check.h"
#include "morvane/error/data_corruption.h"

namespace morvane::query {

namespace {

// Room the position buffers start with: most documents hold a term fewer
// times than this, so they rarely grow.
constexpr size_t INITIAL_POSITION_BUFFER_LEN = 100;

// How many documents of the lead term ahead its field norms are requested.
constexpr size_t FIELDNORM_PREFETCH_DISTANCE = 8;

using block_codec::COMPRESSION_BLOCK_SIZE;

// Widened to 64 bits, so adding a 32-bit spent slop in carry_step cannot wrap.
uint64_t distance(uint32_t a, uint32_t b) { return a < b ? b - a : a - b; }

}  // namespace

PhraseScorer::PhraseScorer(std::vector<PostingsWithOffset> terms,
                           std::optional<scoring::Bm25Weight> similarity,
                           fieldnorm::FieldNormReader fieldnorm_reader, uint32_t slop)
    : terms_(std::move(terms)),
      similarity_(std::move(similarity)),
      fieldnorm_reader_(std::move(fieldnorm_reader)),
      slop_(slop) {
  // phrase_match reads terms_[0] into left_ and terms_[n - 1] into right_, which must be different
  // terms.
  MORVANE_CHECK(terms_.size() >= 2, "assertion failed: a phrase scorer needs two terms");
  left_.reserve(INITIAL_POSITION_BUFFER_LEN);
  right_.reserve(INITIAL_POSITION_BUFFER_LEN);
  // Only a positive slop uses the carrying buffers, so slop 0 allocates none of them.
  if (slop_ > 0) {
    carried_.reserve(INITIAL_POSITION_BUFFER_LEN);
    out_positions_.reserve(INITIAL_POSITION_BUFFER_LEN);
    out_carried_.reserve(INITIAL_POSITION_BUFFER_LEN);
  }
  // Rarest first: terms_[0] drives every intersection and size_hint() reports it. The stable sort
  // keeps phrase order among equal hints.
  std::stable_sort(terms_.begin(), terms_.end(),
                   [](const PostingsWithOffset& a, const PostingsWithOffset& b) {
                     return a.postings.size_hint() < b.postings.size_hint();
                   });
  DocId candidate = 0;
  // No document below the largest current document can be common to all terms, so alignment starts
  // there.
  for (const PostingsWithOffset& term : terms_) candidate = std::max(candidate, term.postings.doc());
  doc_ = align(candidate);
  // doc_ already holds the aligned document, so advance's END_DOC check does not stop it from
  // walking on to a real match.
  if (doc_ != END_DOC && !phrase_match()) advance();
}

// Setting doc_ to END_DOC makes every later advance or seek return at once.
DocId PhraseScorer::fail() {
  doc_ = END_DOC;
  return doc_;
}

DocId PhraseScorer::seek_term(size_t term, DocId target) {
  const DocId d = terms_[term].postings.seek(target);
  if (d < target) [[unlikely]] {
    // Only damaged postings answer below the target; going on could make
    // the intersection loops stand still.
    if (!error_) {
      error_ = MorvaneError(DataCorruption::comment_only(
          "Postings cursor answered document " + std::to_string(d) + " when sought to " +
          std::to_string(target)));
    }
    return END_DOC;
  }
  return d;
}

DocId PhraseScorer::align(DocId candidate) {
  // The first term that lands beyond the candidate raises it, and the sweep restarts from term 0
  // until one full sweep finds every term on the same document.
  for (;;) {
    bool agreed = true;
    for (size_t i = 0; i < terms_.size(); ++i) {
      const DocId d = seek_term(i, candidate);
      if (d > candidate) {
        candidate = d;
        agreed = false;
        break;
      }
    }
    if (agreed) return candidate;
  }
}

DocId PhraseScorer::intersection_advance() {
  // Every seek answers at least its target (seek_term), so the candidate only
  // grows and the loops end.
  DocId candidate = terms_[0].postings.advance();
  for (;;) {
    // The two rarest terms leapfrog until they agree, before any other term is sought.
    for (;;) {
      const DocId r = seek_term(1, candidate);
      candidate = seek_term(0, r);
      if (candidate == r) break;
    }
    bool agreed = true;
    for (size_t i = 2; i < terms_.size(); ++i) {
      const DocId d = seek_term(i, candidate);
      if (d > candidate) {
        // A miss on a later term moves the lead to that term's document and restarts the leapfrog
        // from there.
        candidate = seek_term(0, d);
        agreed = false;
        break;
      }
    }
    if (agreed) return candidate;
  }
}

DocId PhraseScorer::intersection_seek(DocId target) {
  DocId candidate = seek_term(0, target);
  for (size_t i = 1; i < terms_.size(); ++i) {
    // The other cursors were not moved and may already lie beyond the lead's answer; the largest
    // current document is the lowest one that all terms can still share.
    candidate = std::max(candidate, terms_[i].postings.doc());
  }
  return align(candidate);
}

DocId PhraseScorer::within_visited(DocId candidate) {
  const std::span<const PassedOverDocs::Range> ranges = visit_only_->ranges();
  while (candidate != END_DOC) {
    while (visit_index_ < ranges.size() && ranges[visit_index_].last < candidate) ++visit_index_;
    if (visit_index_ == ranges.size()) return END_DOC;
    if (candidate >= ranges[visit_index_].first) return candidate;
    candidate = seek_term(0, ranges[visit_index_].first);
  }
  return END_DOC;
}

DocId PhraseScorer::next_bounded_candidate(TermScorer* block_bound, float threshold) {
  postings::SegmentPostings& lead = terms_[0].postings;
  const size_t n = terms_.size();
  // The lead's documents up to `block_end` lie in a block whose maximum
  // beats the threshold (all of them without a block bound).
  DocId block_end = 0;
  use_threshold(threshold);
  DocId candidate = lead.advance();
  for (;;) {
    if (visit_only_ != nullptr) candidate = within_visited(candidate);
    // The bound is consulted only once the candidate leaves the last block found good. Blocks
    // whose maximum cannot beat the threshold are skipped by shallow seeks, without moving the
    // lead.
    if (block_bound != nullptr && candidate != END_DOC && candidate > block_end) {
      DocId block_target = candidate;
      for (;;) {
        block_bound->shallow_seek(block_target);
        if (block_bound->block_max_score() > threshold) break;
        const DocId last = block_bound->last_doc_in_block();
        if (last == END_DOC) return END_DOC;
        block_target = last + 1;
      }
      block_end = block_bound->last_doc_in_block();
      // The skipped stretch [candidate, block_target - 1] is recorded whole, then the lead jumps
      // into the good block; continue reruns the visit filter and block check on the new
      // candidate.
      if (block_target > candidate) {
        if (passed_over_ != nullptr) passed_over_->add(candidate, block_target - 1);
        candidate = seek_term(0, block_target);
      }
      continue;
    }
    if (candidate == END_DOC) return END_DOC;
    // The lead's documents are mostly far apart: their field norms are
    // requested a few documents ahead so that the loads overlap.
    const size_t ahead = lead.index_in_block() + FIELDNORM_PREFETCH_DISTANCE;
    if (ahead < COMPRESSION_BLOCK_SIZE) fieldnorm_reader_.prefetch(lead.block_cursor().doc(ahead));
    // The lead's frequency bounds the phrase count. A frequency below the smallest one that beats
    // the threshold at this field norm therefore rules the document out, with no seek into the
    // other terms.
    if (lead.term_freq() < min_freq_to_beat(fieldnorm_reader_.fieldnorm_id(candidate))) {
      if (passed_over_ != nullptr) passed_over_->add(candidate, candidate);
      candidate = lead.advance();
      continue;
    }
    if (passed_over_ != nullptr) passed_over_->break_run();
    bool agreed = true;
    for (size_t i = 1; i < n; ++i) {
      const DocId d = seek_term(i, candidate);
      if (d > candidate) {
        // The lead is the rarest term: its next document is usually at or
        // beyond d already, so one step is tried before a seek.
        candidate = lead.advance();
        if (candidate < d) candidate = seek_term(0, d);
        agreed = false;
        break;
      }
    }
    if (agreed) return candidate;
  }
}

void PhraseScorer::compute_min_freq(uint8_t fieldnorm_id) {
  // The generation stamp lets later calls under the same threshold reuse this entry. A new
  // threshold bumps the generation, making all 256 entries stale at once; the first use always
  // bumps it, because the NaN start value is unequal to every threshold.
  min_freq_[fieldnorm_id] = similarity_->min_freq_beating(fieldnorm_id, min_freq_threshold_);
  min_freq_computed_at_[fieldnorm_id] = min_freq_generation_;
}

DocId PhraseScorer::advance() {
  if (doc_ == END_DOC) return END_DOC;
  for (;;) {
    const DocId d = intersection_advance();
    if (d == END_DOC) return fail();
    doc_ = d;
    if (phrase_match()) return d;
    // A failed position read leaves error_ set; stopping here keeps the walk from going on past
    // damaged data.
    if (error_) return fail();
  }
}

DocId PhraseScorer::seek(DocId target) {
  // Never moves backward: a target at or before the current document leaves the scorer where it
  // is.
  if (doc_ == END_DOC || target <= doc_) return doc_;
  const DocId d = intersection_seek(target);
  if (d == END_DOC) return fail();
  doc_ = d;
  if (phrase_match()) return d;
  if (error_) return fail();
  return advance();
}

size_t PhraseScorer::fill_buffer(std::span<DocId, COLLECT_BLOCK_BUFFER_LEN> buffer) {
  size_t n = 0;
  // The step advances after each store, so when the buffer fills, the scorer already sits on the
  // first document not written, where the next call starts.
  for (DocId doc = doc_; doc != END_DOC && n < buffer.size(); doc = advance()) buffer[n++] = doc;
  return n;
}

uint32_t PhraseScorer::count(const ReadOnlyBitSet& alive) {
  uint32_t n = 0;
  // Consumes the cursor, which ends on END_DOC.
  for (DocId doc = doc_; doc != END_DOC; doc = advance()) {
    if (alive.contains(doc)) ++n;
  }
  return n;
}

uint32_t PhraseScorer::count_including_deleted() {
  uint32_t n = 0;
  for (DocId doc = doc_; doc != END_DOC; doc = advance()) ++n;
  return n;
}

std::optional<MorvaneError> PhraseScorer::error() const {
  for (const PostingsWithOffset& term : terms_) {
    // A postings read error is reported ahead of error_.
    if (std::optional<IoError> e = term.postings.error()) return MorvaneError(std::move(*e));
  }
  return error_;
}

bool PhraseScorer::read_positions(size_t term, std::vector<uint32_t>& output) {
  PostingsWithOffset& t = terms_[term];
  IoResult read = t.postings.positions_with_offset(t.offset, output);
  if (!read.has_value()) {
    error_ = MorvaneError(std::move(read).error());
    // Cleared, so no partial list from the failed read is compared.
    output.clear();
    return false;
  }
  return true;
}

bool PhraseScorer::phrase_match() {
  const size_t n = terms_.size();
  const bool scoring = similarity_.has_value();
  phrase_count_ = 0;
  // left_ starts with terms_[0], the rarest term rather than the phrase's first word; the offsets
  // make positions comparable in any order.
  if (!read_positions(0, left_)) return false;
  // Only the carrying steps of three terms or more use the spent slops.
  if (slop_ > 0 && n > 2) carried_.assign(left_.size(), 0);
  // Middle terms narrow left_. An empty left_ leaves no occurrence possible, so the remaining
  // terms' positions are not read.
  for (size_t i = 1; i + 1 < n; ++i) {
    if (!read_positions(i, right_)) return false;
    if (slop_ == 0) {
      intersect_exact(left_, right_);
    } else {
      carry_step(true, false);
    }
    if (left_.empty()) return false;
  }
  if (!read_positions(n - 1, right_)) return false;
  uint32_t count;
  if (slop_ == 0) {
    // Without scoring only existence matters: the walks stop at the first occurrence, and
    // phrase_count_ stays 0.
    count = count_exact(left_, right_, !scoring);
  } else if (n == 2) {
    count = count_two_with_slop(left_, right_, slop_, !scoring);
  } else {
    count = carry_step(false, !scoring);
  }
  if (scoring) phrase_count_ = count;
  return count > 0;
}

void PhraseScorer::intersect_exact(std::vector<uint32_t>& left, std::span<const uint32_t> right) {
  size_t i = 0, j = 0, kept = 0;
  // Sorted merge: left {3,5,9} against right {5,9,10} keeps {5,9}.
  while (i < left.size() && j < right.size()) {
    const uint32_t l = left[i], r = right[j];
    if (l < r) {
      ++i;
    } else if (r < l) {
      ++j;
    } else {
      // Written at or before the slot being read: the walk never overtakes
      // itself.
      left[kept++] = l;
      ++i;
      ++j;
    }
  }
  left.resize(kept);
}

uint32_t PhraseScorer::count_exact(std::span<const uint32_t> left, std::span<const uint32_t> right,
                                   bool first_only) {
  size_t i = 0, j = 0;
  uint32_t count = 0;
  // Each equal pair is counted once and consumes one position from each list, so {3,5,9} against
  // {5,9,10} gives 2.
  while (i < left.size() && j < right.size()) {
    const uint32_t l = left[i], r = right[j];
    if (l < r) {
      ++i;
    } else if (r < l) {
      ++j;
    } else {
      ++count;
      if (first_only) return count;
      ++i;
      ++j;
    }
  }
  return count;
}

uint32_t PhraseScorer::count_two_with_slop(std::span<const uint32_t> left,
                                           std::span<const uint32_t> right, uint32_t slop,
                                           bool first_only) {
  size_t k = 0, j = 0;
  uint32_t count = 0;
  while (k < left.size() && j < right.size()) {
    const uint32_t l = left[k], r = right[j];
    // Example with slop 1: left {4,5}, right {5}. Since 4 is within 1 of 5, k moves on to 5, the
    // occurrence counts once and both lists are spent, giving 1.
    if (r > l && r - l > slop) {
      ++k;
    } else if (l > r && l - r > slop) {
      ++j;
    } else {
      // The last left position not after r is the closest one: the
      // occurrence is counted once, from there.
      while (k + 1 < left.size() && left[k + 1] <= r) ++k;
      ++count;
      if (first_only) return count;
      ++k;
      ++j;
    }
  }
  return count;
}

void PhraseScorer::append_output(uint32_t position, uint32_t spent) {
  // A position reached twice in a row is merged, keeping the smaller spent slop, which leaves more
  // slop for later terms.
  if (!out_positions_.empty() && out_positions_.back() == position) {
    out_carried_.back() = std::min(out_carried_.back(), spent);
    return;
  }
  out_positions_.push_back(position);
  out_carried_.push_back(spent);
}

// Example with slop 2: left_ {10} with carried_ {0}, right_ {11,12}. 10 and 11 cost 1 and output
// (10,1) and (11,1). The tail pass then adds 12 at cost 2, so left_ becomes {10,11,12}, carried_
// {1,1,2}, and the count is 1.
uint32_t PhraseScorer::carry_step(bool keep_output, bool first_only) {
  const std::vector<uint32_t>& left = left_;
  const std::vector<uint32_t>& right = right_;
  out_positions_.clear();
  out_carried_.clear();
  size_t i = 0, j = 0;
  uint32_t count = 0;
  while (i < left.size() && j < right.size()) {
    const uint32_t l = left[i], r = right[j];
    const uint32_t spent = carried_[i];
    const uint64_t cost = spent + distance(l, r);
    // Out of reach: the smaller of the two positions is dropped.
    if (cost > slop_) {
      if (r <= l) {
        ++j;
      } else {
        ++i;
      }
      continue;
    }
    ++count;
    // A final step that only counts needs no output, so the first match ends it.
    if (first_only && !keep_output) return count;
    // The values between the smaller and the larger position, on the list
    // holding the smaller one, are reached with less slop: they are carried
    // on (and passed over) too.
    uint64_t last_cost = cost;
    if (l <= r) {
      if (keep_output) append_output(l, static_cast<uint32_t>(cost));
      while (i + 1 < left.size() && left[i + 1] <= r) {
        ++i;
        last_cost = spent + distance(left[i], r);
        if (keep_output) append_output(left[i], static_cast<uint32_t>(last_cost));
      }
      if (keep_output) append_output(r, static_cast<uint32_t>(last_cost));
    } else {
      if (keep_output) append_output(r, static_cast<uint32_t>(cost));
      while (j + 1 < right.size() && right[j + 1] <= l) {
        ++j;
        last_cost = spent + distance(right[j], l);
        if (keep_output) append_output(right[j], static_cast<uint32_t>(last_cost));
      }
      if (keep_output) append_output(l, static_cast<uint32_t>(last_cost));
    }
    ++i;
    ++j;
  }
  if (!keep_output) return count;
  // Once one list is spent, the other's remaining positions can still lie within the slop of its
  // last position. They are output but not counted.
  if (i >= left.size() && !left.empty()) {
    const uint32_t last_left = left.back();
    const uint32_t last_spent = carried_.back();
    for (; j < right.size(); ++j) {
      const uint64_t cost = last_spent + distance(last_left, right[j]);
      if (cost <= slop_) append_output(right[j], static_cast<uint32_t>(cost));
    }
  } else if (j >= right.size() && !right.empty()) {
    const uint32_t last_right = right.back();
    for (; i < left.size(); ++i) {
      const uint64_t cost = carried_[i] + distance(left[i], last_right);
      if (cost <= slop_) append_output(left[i], static_cast<uint32_t>(cost));
    }
  }
  // Swapping hands the outputs to left_ and carried_ for the next term and keeps the old buffers'
  // capacity for the next step.
  left_.swap(out_positions_);
  carried_.swap(out_carried_);
  out_positions_.clear();
  out_carried_.clear();
  return count;
}

}  // namespace morvane::query
