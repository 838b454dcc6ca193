// BufferedUnionScorer: the union of several cursors, walked in windows of
// 4096 documents.
//
// A window is a bit set of 64 words of 64 bits, bit i standing for document
// offset + i, and one score combiner per bit. Refilling the window drains
// every sub-cursor sequentially up to the window's end, setting bits and
// adding scores; the documents then come out of the bit set in increasing
// order, so no heap is needed. Sub-cursors that reach END_DOC are dropped;
// the others keep their relative order, so the scores of one document are
// always combined in the order the cursors were given.
//
// `ScorerT` is the static type of the sub-cursors (Scorer for boxed cursors,
// or a concrete final term scorer so the calls need no virtual dispatch);
// `CombinerT` is SumCombiner or DoNothingCombiner. A new union stands on its
// first document (END_DOC when every cursor is empty). Single owner. Large
// (about 16 KiB with SumCombiner): always heap-allocated.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "morvane/query/scorer.h"

namespace morvane::query {

// Number of 64-bit words in a union window.
inline constexpr size_t HORIZON_NUM_WORDS = 64;
// Number of documents in a union window.
inline constexpr uint32_t HORIZON = 64 * HORIZON_NUM_WORDS;

template <class ScorerT, class CombinerT>
class BufferedUnionScorer final : public Scorer {
 public:
  // Takes the cursors in the order their scores are to be combined.
  explicit BufferedUnionScorer(std::vector<std::unique_ptr<ScorerT>> scorers)
      : docsets_(std::move(scorers)) {
    size_t write = 0;
    for (size_t i = 0; i < docsets_.size(); ++i) keep_or_retire(write, i);
    docsets_.resize(write);
    bitset_.fill(0);
    cursor_ = HORIZON_NUM_WORDS;
    if (refill<true>()) {
      advance_buffered();
    } else {
      doc_ = END_DOC;
    }
  }

  DocId advance() override {
    if (advance_buffered()) return doc_;
    if (!refill<true>()) {
      doc_ = END_DOC;
      return END_DOC;
    }
    // A successful refill sets at least the bit of the smallest document.
    advance_buffered();
    return doc_;
  }

  DocId seek(DocId target) override {
    if (doc_ >= target) return doc_;
    const uint32_t gap = target - offset_;
    if (gap >= HORIZON) {
      // Beyond the window: drop what is left of it and let every cursor skip
      // ahead on its own, so the documents in between are never visited.
      clear_words(cursor_, HORIZON_NUM_WORDS);
      cursor_ = HORIZON_NUM_WORDS;
      size_t write = 0;
      for (size_t i = 0; i < docsets_.size(); ++i) {
        if (docsets_[i]->doc() < target) docsets_[i]->seek(target);
        keep_or_retire(write, i);
      }
      docsets_.resize(write);
      if (refill<true>()) {
        advance_buffered();
      } else {
        doc_ = END_DOC;
      }
      return doc_;
    }
    const size_t new_cursor = gap / 64;
    if (new_cursor > cursor_) {
      clear_words(cursor_, new_cursor);
      cursor_ = new_cursor;
    }
    while (doc_ < target) advance();
    return doc_;
  }

  size_t fill_buffer(std::span<DocId, COLLECT_BLOCK_BUFFER_LEN> buffer) override {
    size_t n = 0;
    while (n < buffer.size() && doc_ != END_DOC) {
      buffer[n++] = doc_;
      advance();
    }
    return n;
  }

  DocId doc() const override { return doc_; }

  // The largest size hint of the cursors still alive (0 without any).
  uint32_t size_hint() const override {
    uint32_t hint = 0;
    for (const auto& s : docsets_) hint = std::max(hint, s->size_hint());
    return hint;
  }

  uint32_t count(const ReadOnlyBitSet& alive) override {
    if (doc_ == END_DOC) return 0;
    uint32_t n = alive.contains(doc_) ? 1 : 0;
    for (size_t w = cursor_; w < HORIZON_NUM_WORDS; ++w) {
      n += static_cast<uint32_t>(std::popcount(bitset_[w] & alive_word(alive, offset_ + 64 * w)));
    }
    clear_words(cursor_, HORIZON_NUM_WORDS);
    while (refill<false>()) {
      for (size_t w = 0; w < HORIZON_NUM_WORDS; ++w) {
        n += static_cast<uint32_t>(std::popcount(bitset_[w] & alive_word(alive, offset_ + 64 * w)));
      }
      bitset_.fill(0);
    }
    cursor_ = HORIZON_NUM_WORDS;
    doc_ = END_DOC;
    return n;
  }

  uint32_t count_including_deleted() override {
    if (doc_ == END_DOC) return 0;
    uint32_t n = 1;
    for (size_t w = cursor_; w < HORIZON_NUM_WORDS; ++w) {
      n += static_cast<uint32_t>(std::popcount(bitset_[w]));
    }
    clear_words(cursor_, HORIZON_NUM_WORDS);
    while (refill<false>()) {
      for (size_t w = 0; w < HORIZON_NUM_WORDS; ++w) {
        n += static_cast<uint32_t>(std::popcount(bitset_[w]));
      }
      bitset_.fill(0);
    }
    cursor_ = HORIZON_NUM_WORDS;
    doc_ = END_DOC;
    return n;
  }

  float score() override { return score_; }

  // The first damage error of a cursor, finished ones included.
  std::optional<MorvaneError> error() const override {
    for (const auto& s : docsets_) {
      if (auto e = s->error()) return e;
    }
    for (const auto& s : finished_) {
      if (auto e = s->error()) return e;
    }
    return std::nullopt;
  }

 private:
  // Compacts the live cursors in place (keeping their order, which is the
  // order scores are combined in); an exhausted cursor is kept aside so
  // that its damage error, if any, still reaches the search.
  void keep_or_retire(size_t& write, size_t i) {
    if (docsets_[i]->doc() == END_DOC) {
      finished_.push_back(std::move(docsets_[i]));
      return;
    }
    if (write != i) docsets_[write] = std::move(docsets_[i]);
    ++write;
  }

  // The 64 alive bits of documents first .. first + 63 (0 beyond the set).
  static uint64_t alive_word(const ReadOnlyBitSet& alive, uint64_t first) {
    const uint64_t word = first / 64;
    const unsigned shift = static_cast<unsigned>(first % 64);
    const size_t num_words = alive.num_words();
    const uint64_t lo = word < num_words ? alive.word(word) : 0;
    if (shift == 0) return lo;
    const uint64_t hi = word + 1 < num_words ? alive.word(word + 1) : 0;
    return (lo >> shift) | (hi << (64 - shift));
  }

  // Drains every cursor up to the end of a new window starting at the
  // smallest current document. False when no cursor is left. Counting needs
  // only the bits, so `kScore` = false leaves the combiners alone.
  template <bool kScore>
  bool refill() {
    if (docsets_.empty()) return false;
    DocId min_doc = END_DOC;
    for (const auto& s : docsets_) min_doc = std::min(min_doc, s->doc());
    offset_ = min_doc;
    cursor_ = 0;
    // END_DOC is never a document, so the window never reaches past it.
    const DocId horizon = min_doc < END_DOC - HORIZON ? min_doc + HORIZON : END_DOC;
    size_t write = 0;
    for (size_t i = 0; i < docsets_.size(); ++i) {
      ScorerT& s = *docsets_[i];
      DocId d = s.doc();
      while (d < horizon) {
        const uint32_t delta = d - min_doc;
        bitset_[delta / 64] |= uint64_t{1} << (delta % 64);
        if constexpr (kScore) scores_[delta].update(s);
        d = s.advance();
      }
      keep_or_retire(write, i);
    }
    docsets_.resize(write);
    return true;
  }

  // Takes the next set bit from the cursor on as the current document.
  bool advance_buffered() {
    while (cursor_ < HORIZON_NUM_WORDS) {
      const uint64_t word = bitset_[cursor_];
      if (word != 0) {
        const uint32_t delta = static_cast<uint32_t>(cursor_ * 64) +
                               static_cast<uint32_t>(std::countr_zero(word));
        bitset_[cursor_] = word & (word - 1);
        doc_ = offset_ + delta;
        score_ = scores_[delta].score();
        scores_[delta].clear();
        return true;
      }
      ++cursor_;
    }
    return false;
  }

  // Clears words [from, to) and the combiners of their set bits (the
  // combiners of clear bits are always clear).
  void clear_words(size_t from, size_t to) {
    for (size_t w = from; w < to; ++w) {
      uint64_t word = bitset_[w];
      while (word != 0) {
        scores_[w * 64 + static_cast<size_t>(std::countr_zero(word))].clear();
        word &= word - 1;
      }
      bitset_[w] = 0;
    }
  }

  std::vector<std::unique_ptr<ScorerT>> docsets_;
  std::vector<std::unique_ptr<ScorerT>> finished_;
  std::array<uint64_t, HORIZON_NUM_WORDS> bitset_;
  std::array<CombinerT, HORIZON> scores_{};
  // Index of the next word to scan (HORIZON_NUM_WORDS: window consumed).
  size_t cursor_ = HORIZON_NUM_WORDS;
  DocId offset_ = 0;
  DocId doc_ = END_DOC;
  float score_ = 0.0f;
};

}  // namespace morvane::query
