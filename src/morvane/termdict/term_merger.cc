/*
 * Merges the sorted term streams of several dictionaries with a binary heap of input indices. Each
 * advance() first moves the inputs consumed by the previous step and puts them back in the heap,
 * so the last key and entries stay valid until then. It then pops every input standing on the
 * smallest key and records their ordinals and TermInfos. A failing input stops the merger for
 * good.
 */
#include "morvane/termdict/term_merger.h"

#include <algorithm>
#include <numeric>
#include <utility>

#include "morvane/common/key_bytes.h"

namespace morvane::termdict {

TermMerger::TermMerger(std::vector<TermStreamer<>> streamers) : streamers_(std::move(streamers)) {
  heap_.reserve(streamers_.size());
  // Every input starts before its first term: the first step advances all.
  consumed_.resize(streamers_.size());
  std::iota(consumed_.begin(), consumed_.end(), size_t{0});
}

// Used as the "less" of std::push_heap and std::pop_heap, which keep the greatest element at the
// front, so the front is the smallest key. Equal keys are then ordered by ordinal, then by input
// index.
bool TermMerger::after(size_t a, size_t b) const {
  const int c = compare_keys(streamers_[a].key(), streamers_[b].key());
  if (c != 0) return c > 0;
  if (streamers_[a].term_ord() != streamers_[b].term_ord()) {
    return streamers_[a].term_ord() > streamers_[b].term_ord();
  }
  return a > b;
}

void TermMerger::push(size_t input) {
  heap_.push_back(input);
  std::push_heap(heap_.begin(), heap_.end(), [this](size_t a, size_t b) { return after(a, b); });
}

size_t TermMerger::pop() {
  std::pop_heap(heap_.begin(), heap_.end(), [this](size_t a, size_t b) { return after(a, b); });
  const size_t input = heap_.back();
  heap_.pop_back();
  return input;
}

bool TermMerger::refill(size_t input) {
  TermStreamer<>& streamer = streamers_[input];
  // An exhausted input is not pushed back, so it drops out of the merge.
  if (streamer.advance()) {
    push(input);
    return true;
  }
  if (streamer.error()) {
    error_ = *streamer.error();
    return false;
  }
  return true;
}

bool TermMerger::advance() {
  if (done_) return false;
  // The previous term's inputs advance only now, so the keys they exposed stayed valid until this
  // call.
  for (size_t input : consumed_) {
    if (!refill(input)) {
      done_ = true;
      return false;
    }
  }
  consumed_.clear();
  entries_.clear();
  if (heap_.empty()) {
    done_ = true;
    return false;
  }
  const size_t first = pop();
  const std::span<const uint8_t> key = streamers_[first].key();
  // key() returns this copy.
  key_.assign(key.begin(), key.end());
  consumed_.push_back(first);
  // Every other input whose current key equals the smallest key joins this step.
  while (!heap_.empty() && compare_keys(streamers_[heap_.front()].key(), key_) == 0) {
    consumed_.push_back(pop());
  }
  for (size_t input : consumed_) {
    entries_.push_back(
        TermMergerEntry{input, streamers_[input].term_ord(), streamers_[input].value()});
  }
  // The heap yields equal keys by ordinal first, so entries are re-sorted by input index.
  std::sort(entries_.begin(), entries_.end(),
            [](const TermMergerEntry& a, const TermMergerEntry& b) {
              return a.segment_ord < b.segment_ord;
            });
  return true;
}

}  // namespace morvane::termdict
