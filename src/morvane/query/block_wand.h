// Block-Max WAND: top-k collection over a union of term scorers that skips
// every document whose best possible score cannot beat the threshold.
//
// `TermScorerT` is the segment's term scorer; besides the Scorer operations
// it provides
//   float max_score() const;         an upper bound of its scores in the segment
//   void shallow_seek(DocId target);  skip data to the block holding target
//   DocId last_doc_in_block() const;  last document of that block (END_DOC
//                                     for the final block)
//   float block_max_score();         an upper bound of its scores in that block
// Both bounds must really bound: the result is then exactly that of scoring
// every document of the union. Postings are decoded only for blocks that can
// beat the threshold.
//
// The scores of one document are summed in the order of the given list, as
// the buffered union does, so pruned and exhaustive collection agree to the
// last bit. Bounds are compared with a small relative slack because a float
// sum taken in another order can exceed the sum of the bounds by an ulp.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "morvane/query/scorer.h"

namespace morvane::query {

// `sum` of `terms` upper bounds, raised so that it still bounds any float
// sum of `terms` values below those bounds, taken in any order.
inline float loosen_score_bound(float sum, size_t terms) {
  return sum + std::fabs(sum) * (static_cast<float>(terms) * 0x1p-21f);
}

namespace detail {

template <class TermScorerT>
struct WandSlot {
  TermScorerT* scorer;
  uint32_t ord;  // position in the given list: the order scores are summed in
  float max_score;
};

// Moves slot i towards the end past the slots with smaller documents.
template <class TermScorerT>
void wand_sift_towards_end(std::vector<WandSlot<TermScorerT>>& slots, size_t i) {
  const DocId doc = slots[i].scorer->doc();
  while (i + 1 < slots.size() && slots[i + 1].scorer->doc() < doc) {
    std::swap(slots[i], slots[i + 1]);
    ++i;
  }
}

}  // namespace detail

// Calls threshold = callback(doc, score) for the documents of the union of
// `scorers` whose summed score is strictly above the threshold, in
// increasing document order, skipping documents that cannot get there.
// Requires: every scorer's bounds really bound its scores.
namespace detail {

template <class TermScorerT, class Callback>
void block_wand_loop(std::vector<std::unique_ptr<TermScorerT>>& scorers, float threshold,
                     Callback& callback) {
  using Slot = detail::WandSlot<TermScorerT>;
  std::vector<Slot> slots;
  slots.reserve(scorers.size());
  for (size_t i = 0; i < scorers.size(); ++i) {
    if (scorers[i]->doc() == END_DOC) continue;
    slots.push_back(Slot{scorers[i].get(), static_cast<uint32_t>(i), scorers[i]->max_score()});
  }
  const auto by_doc = [](const Slot& a, const Slot& b) {
    return a.scorer->doc() < b.scorer->doc();
  };
  std::stable_sort(slots.begin(), slots.end(), by_doc);
  std::vector<std::pair<uint32_t, float>> matched;
  matched.reserve(slots.size());

  for (;;) {
    // The pivot: the first scorer at which the bounds of the scorers up to
    // it can beat the threshold. Documents before its document only occur
    // in the scorers before it, whose bounds cannot.
    size_t before = slots.size();
    float max_sum = 0.0f;
    for (size_t i = 0; i < slots.size(); ++i) {
      max_sum += slots[i].max_score;
      if (loosen_score_bound(max_sum, i + 1) > threshold) {
        before = i;
        break;
      }
    }
    if (before == slots.size()) return;
    const DocId pivot = slots[before].scorer->doc();
    if (pivot == END_DOC) return;
    size_t len = before + 1;
    while (len < slots.size() && slots[len].scorer->doc() == pivot) ++len;

    float block_max_sum = 0.0f;
    for (size_t i = 0; i < len; ++i) {
      slots[i].scorer->shallow_seek(pivot);
      block_max_sum += slots[i].scorer->block_max_score();
    }

    if (loosen_score_bound(block_max_sum, len) <= threshold) {
      // No document from the pivot to the end of the shortest current block
      // can beat the threshold: move the scorer with the largest bound past
      // it (or to the next scorer's document, if that comes first).
      DocId min_last = END_DOC;
      for (size_t i = 0; i < len; ++i) {
        min_last = std::min(min_last, slots[i].scorer->last_doc_in_block());
      }
      size_t chosen = len - 1;
      for (size_t i = len - 1; i-- > 0;) {
        if (slots[i].max_score > slots[chosen].max_score) chosen = i;
      }
      DocId target = min_last == END_DOC ? END_DOC : min_last + 1;
      if (len < slots.size()) target = std::min(target, slots[len].scorer->doc());
      if (slots[chosen].scorer->seek(target) == END_DOC) {
        slots.erase(slots.begin() + static_cast<std::ptrdiff_t>(chosen));
      } else {
        detail::wand_sift_towards_end(slots, chosen);
      }
      continue;
    }

    // Bring the scorers before the pivot onto it, last first.
    bool aligned = true;
    for (size_t i = before; i-- > 0;) {
      if (slots[i].scorer->doc() == pivot) continue;
      if (slots[i].scorer->seek(pivot) != pivot) {
        if (slots[i].scorer->doc() == END_DOC) {
          slots.erase(slots.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
          detail::wand_sift_towards_end(slots, i);
        }
        aligned = false;
        break;
      }
    }
    if (!aligned) continue;

    matched.clear();
    for (size_t i = 0; i < len; ++i) matched.emplace_back(slots[i].ord, slots[i].scorer->score());
    std::sort(matched.begin(), matched.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    float score = 0.0f;
    for (const auto& m : matched) score += m.second;
    if (score > threshold) threshold = callback(pivot, score);

    for (size_t i = 0; i < len; ++i) slots[i].scorer->advance();
    std::erase_if(slots, [](const Slot& s) { return s.scorer->doc() == END_DOC; });
    // Only the first len slots moved: an insertion sort restores the order
    // in about len steps each.
    for (size_t i = 1; i < slots.size(); ++i) {
      for (size_t j = i; j > 0 && by_doc(slots[j], slots[j - 1]); --j) std::swap(slots[j], slots[j - 1]);
    }
  }
}

}  // namespace detail

// Returns the first damage error of the scorers (a damaged cursor ends
// early, so the matches it would have added are missing).
template <class TermScorerT, class Callback>
std::optional<MorvaneError> block_wand(std::vector<std::unique_ptr<TermScorerT>> scorers,
                                       float threshold, Callback&& callback) {
  detail::block_wand_loop(scorers, threshold, callback);
  return first_error(scorers);
}

}  // namespace morvane::query
