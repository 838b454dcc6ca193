// TopNComputer: keeps the best `top_n` (score, doc) pairs of a stream.
//
// Order: higher score first; equal scores by smaller doc. A NaN score ranks
// below every number (so the order is total and sorting is well defined).
// The buffer grows with the pairs pushed and, once it holds 2 * top_n
// pairs, is cut back to the best top_n by a linear-time selection; the score
// of the best pair cut becomes the threshold below which pushes are dropped.
// Memory is thus bounded by what is pushed, never by top_n itself. Single
// owner.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

namespace morvane::collector {

template <class D>
struct ScoredDoc {
  float score;
  D doc;
};

// True when `a` comes before `b` in the result order.
template <class D>
bool ranks_before(const ScoredDoc<D>& a, const ScoredDoc<D>& b) {
  const bool a_nan = std::isnan(a.score);
  const bool b_nan = std::isnan(b.score);
  if (a_nan != b_nan) return b_nan;
  if (!a_nan && a.score != b.score) return a.score > b.score;
  return a.doc < b.doc;
}

template <class D>
class TopNComputer {
 public:
  explicit TopNComputer(size_t top_n) : top_n_(top_n) {}

  // Adds a pair unless it scores strictly below the threshold.
  void push(float score, D doc) {
    if (threshold_ && score < *threshold_) return;
    if (buffer_.size() >= capacity()) threshold_ = truncate();
    buffer_.push_back(ScoredDoc<D>{score, doc});
  }

  // The score a pair must reach to be kept, once the buffer has been cut.
  std::optional<float> threshold() const { return threshold_; }

  // The best top_n pairs in order.
  std::vector<ScoredDoc<D>> into_sorted_vec() && {
    if (buffer_.size() > top_n_) truncate();
    if (buffer_.size() <= 20) {
      // Insertion sort: stable and fast for the usual small result.
      for (size_t i = 1; i < buffer_.size(); ++i) {
        ScoredDoc<D> item = buffer_[i];
        size_t j = i;
        while (j > 0 && ranks_before(item, buffer_[j - 1])) {
          buffer_[j] = buffer_[j - 1];
          --j;
        }
        buffer_[j] = item;
      }
    } else {
      std::sort(buffer_.begin(), buffer_.end(), ranks_before<D>);
    }
    return std::move(buffer_);
  }

  size_t top_n() const { return top_n_; }

 private:
  size_t capacity() const {
    const size_t n = std::max<size_t>(1, top_n_);
    return n > std::numeric_limits<size_t>::max() / 2 ? std::numeric_limits<size_t>::max()
                                                     : 2 * n;
  }

  // Cuts the buffer to its best top_n pairs; returns the score of the best
  // pair cut. Requires: more than top_n pairs.
  float truncate() {
    std::nth_element(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(top_n_),
                     buffer_.end(), ranks_before<D>);
    const float cut = buffer_[top_n_].score;
    buffer_.resize(top_n_);
    return cut;
  }

  size_t top_n_;
  std::vector<ScoredDoc<D>> buffer_;
  std::optional<float> threshold_;
};

}  // namespace morvane::collector
