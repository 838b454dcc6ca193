// Stream and StreamBuilder: ordered iteration over the keys of an FST,
// restricted by a lower bound, an upper bound (each unbounded, inclusive or
// exclusive) and an Automaton.
//
// The stream is a depth-first walk in increasing byte order with an explicit
// stack of (node, next transition, output so far, automaton state) and a key
// buffer. It first descends along the lower bound, so no key below it is
// visited; it skips a subtree as soon as the automaton's may_match is false;
// it stops for good at the first prefix beyond the upper bound. Node bytes
// are read in place; the stack and key buffer are reused, so steps do not
// allocate once they have grown to the deepest key.
//
// A stream co-owns the FST bytes (it outlives the Fst it came from) and owns
// a copy of its automaton. Single owner; distinct streams over one FST may
// run on different threads.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "morvane/common/bounds_range.h"
#include "morvane/fst/automaton.h"
#include "morvane/fst/fst_data.h"
#include "morvane/fst/fst_error.h"
#include "morvane/common/key_bytes.h"
#include "morvane/fst/node.h"

namespace morvane::fst {

using KeyBound = Bound<std::vector<uint8_t>>;

template <Automaton A>
class Stream {
 public:
  Stream(FstData fst, A automaton, KeyBound lower, KeyBound upper)
      : fst_(std::move(fst)), automaton_(std::move(automaton)) {
    if (!lower.is_unbounded()) {
      has_lower_ = true;
      lower_excluded_ = lower.kind() == BoundKind::Excluded;
      lower_ = lower.value();
    }
    if (!upper.is_unbounded()) {
      has_upper_ = true;
      upper_excluded_ = upper.kind() == BoundKind::Excluded;
      upper_ = upper.value();
    }
  }

  // Moves to the next key in increasing byte order. A new stream stands
  // before its first key. Returns false at the end, and when damaged FST
  // bytes stop the walk (error() is then set); it keeps returning false
  // afterwards.
  bool advance() {
    if (done_) return false;
    if (!started_) {
      started_ = true;
      if (!begin()) return false;
    }
    while (depth_ > 0) {
      Frame& frame = stack_[depth_ - 1];
      if (!frame.visited) {
        frame.visited = true;
        if (frame.node.is_final() && within_lower_bound(frame) &&
            automaton_.is_match(frame.state)) {
          // Every key is visited once, so a walk over valid bytes cannot find
          // more keys than the footer announces.
          if (emitted_ == fst_.num_keys) return fail("the walk found more keys than the FST holds");
          ++emitted_;
          value_ = frame.out + frame.node.final_output();
          return true;
        }
      }
      if (frame.next >= frame.node.num_transitions()) {
        --depth_;
        if (depth_ > 0) key_.pop_back();
        continue;
      }
      Transition t;
      if (!frame.node.transition(frame.next, t)) return fail_at(frame.node.addr());
      ++frame.next;
      const size_t depth = key_.size();
      bool child_on_upper = false;
      if (frame.on_upper) {
        // Every later key extends a prefix that is already beyond the bound.
        if (depth == upper_.size() || t.inp > upper_[depth]) return stop();
        if (t.inp == upper_[depth]) {
          if (depth + 1 == upper_.size() && upper_excluded_) return stop();
          child_on_upper = true;
        }
      }
      State next_state = automaton_.accept(frame.state, t.inp);
      if (!automaton_.may_match(next_state)) continue;
      const bool child_on_lower = frame.on_lower && depth < lower_.size() && t.inp == lower_[depth];
      const uint64_t out = frame.out + t.out;
      // Frames above the current depth are reused in place: decoding straight
      // into them avoids copying nodes around on every step.
      if (depth_ == stack_.size()) stack_.push_back(frame);  // `frame` may dangle from here on
      Frame& child = stack_[depth_];
      if (!fst_.node(t.addr, child.node)) return fail_at(t.addr);
      child.next = child_on_lower && depth + 1 < lower_.size()
                       ? child.node.first_input_at_least(lower_[depth + 1])
                       : 0;
      child.out = out;
      child.state = std::move(next_state);
      child.on_lower = child_on_lower;
      child.on_upper = child_on_upper;
      child.visited = false;
      ++depth_;
      key_.push_back(t.inp);
    }
    return stop();
  }

  // The current key; valid until the next advance(). Requires: the last
  // advance() returned true.
  std::span<const uint8_t> key() const { return key_; }
  uint64_t value() const { return value_; }

  // Set when damaged FST bytes ended the stream.
  const std::optional<FstError>& error() const { return error_; }

 private:
  using State = typename A::State;

  struct Frame {
    Node node;
    uint32_t next;
    uint64_t out;
    State state;
    // The key so far equals the bound's first key_.size() bytes.
    bool on_lower;
    bool on_upper;
    // The node's own key has been considered for emission.
    bool visited;
  };

  bool begin() {
    if (fst_.is_empty()) return stop();
    if (has_upper_ && upper_excluded_ && upper_.empty()) return stop();
    Node root;
    if (!fst_.node(fst_.root_addr, root)) return fail_at(fst_.root_addr);
    State state = automaton_.start();
    if (!automaton_.may_match(state)) return stop();
    const uint32_t first = has_lower_ && !lower_.empty() ? root.first_input_at_least(lower_[0]) : 0;
    stack_.reserve(32);
    key_.reserve(64);
    stack_.push_back(Frame{root, first, 0, std::move(state), has_lower_, has_upper_, false});
    depth_ = 1;
    return true;
  }

  // Keys on the lower bound's path are below it, except the bound itself when
  // inclusive; the upper bound is enforced when descending.
  bool within_lower_bound(const Frame& frame) const {
    return !frame.on_lower || (key_.size() == lower_.size() && !lower_excluded_);
  }

  bool stop() {
    done_ = true;
    depth_ = 0;
    stack_.clear();
    return false;
  }

  bool fail(std::string_view detail) {
    error_ = FstError::corrupt(detail);
    return stop();
  }

  bool fail_at(uint64_t addr) { return fail("damaged node at address " + std::to_string(addr)); }

  FstData fst_;
  A automaton_;
  std::vector<uint8_t> lower_;
  std::vector<uint8_t> upper_;
  bool has_lower_ = false;
  bool lower_excluded_ = false;
  bool has_upper_ = false;
  bool upper_excluded_ = false;

  // Frames [0, depth_) are the walk's path from the root; frames above are
  // spare, kept for reuse.
  std::vector<Frame> stack_;
  size_t depth_ = 0;
  std::vector<uint8_t> key_;
  uint64_t value_ = 0;
  uint64_t emitted_ = 0;
  bool started_ = false;
  bool done_ = false;
  std::optional<FstError> error_;
};

// Collects the bounds of a stream; into_stream() builds it. Both bounds are
// unbounded by default; each setter replaces the bound it names.
template <Automaton A>
class StreamBuilder {
 public:
  StreamBuilder(FstData fst, A automaton)
      : fst_(std::move(fst)), automaton_(std::move(automaton)) {}

  // Keys >= key.
  StreamBuilder& ge(std::span<const uint8_t> key) { return lower(KeyBound::included(to_vec(key))); }
  // Keys > key.
  StreamBuilder& gt(std::span<const uint8_t> key) { return lower(KeyBound::excluded(to_vec(key))); }
  // Keys <= key.
  StreamBuilder& le(std::span<const uint8_t> key) { return upper(KeyBound::included(to_vec(key))); }
  // Keys < key.
  StreamBuilder& lt(std::span<const uint8_t> key) { return upper(KeyBound::excluded(to_vec(key))); }
  StreamBuilder& ge(std::string_view key) { return ge(key_bytes(key)); }
  StreamBuilder& gt(std::string_view key) { return gt(key_bytes(key)); }
  StreamBuilder& le(std::string_view key) { return le(key_bytes(key)); }
  StreamBuilder& lt(std::string_view key) { return lt(key_bytes(key)); }

  StreamBuilder& lower(KeyBound bound) {
    lower_ = std::move(bound);
    return *this;
  }
  StreamBuilder& upper(KeyBound bound) {
    upper_ = std::move(bound);
    return *this;
  }

  const KeyBound& lower_bound() const { return lower_; }
  const KeyBound& upper_bound() const { return upper_; }

  // A stream standing before the first key within the bounds accepted by the
  // automaton. The builder stays usable.
  Stream<A> into_stream() const { return Stream<A>(fst_, automaton_, lower_, upper_); }

 private:
  static std::vector<uint8_t> to_vec(std::span<const uint8_t> key) {
    return std::vector<uint8_t>(key.begin(), key.end());
  }

  FstData fst_;
  A automaton_;
  KeyBound lower_ = KeyBound::unbounded();
  KeyBound upper_ = KeyBound::unbounded();
};

}  // namespace morvane::fst
