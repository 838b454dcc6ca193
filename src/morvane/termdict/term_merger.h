// TermMerger: walks the terms of several dictionaries (the segments being
// merged) together, yielding each distinct term once in increasing byte
// order with, for every input holding it, the input's index, the term's
// ordinal there and its TermInfo.
//
// The inputs' current terms sit in a binary min-heap ordered by key bytes,
// ties broken by the smaller ordinal, then the smaller input index; a step
// takes the smallest key and every other input standing on the same key.
// Owns its streamers. Single owner; not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "morvane/common/io_error.h"
#include "morvane/termdict/term_info.h"
#include "morvane/termdict/term_streamer.h"

namespace morvane::termdict {

struct TermMergerEntry {
  // Index of the input (segment) in the vector given to the merger.
  size_t segment_ord = 0;
  TermOrdinal term_ord = 0;
  TermInfo term_info;

  friend bool operator==(const TermMergerEntry&, const TermMergerEntry&) = default;
};

class TermMerger {
 public:
  explicit TermMerger(std::vector<TermStreamer<>> streamers);

  // Moves to the next distinct term. A new merger stands before the first
  // term. Returns false at the end, and when an input fails (error() is then
  // set); it keeps returning false afterwards.
  bool advance();

  // The current term; valid until the next advance(). Requires: the last
  // advance() returned true (same for entries()).
  std::span<const uint8_t> key() const { return key_; }
  // The inputs holding key(), in increasing segment_ord order.
  std::span<const TermMergerEntry> entries() const { return entries_; }

  const std::optional<IoError>& error() const { return error_; }

 private:
  // True when input a's current term comes after input b's (heap order).
  bool after(size_t a, size_t b) const;
  void push(size_t input);
  size_t pop();
  // Advances `input` and puts it back in the heap unless it is exhausted;
  // false when it failed.
  bool refill(size_t input);

  std::vector<TermStreamer<>> streamers_;
  std::vector<size_t> heap_;
  // Inputs whose current term was yielded and that must advance next.
  std::vector<size_t> consumed_;
  std::vector<uint8_t> key_;
  std::vector<TermMergerEntry> entries_;
  std::optional<IoError> error_;
  bool done_ = false;
};

}  // namespace morvane::termdict
