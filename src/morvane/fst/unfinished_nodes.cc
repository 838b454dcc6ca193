/*
 * Keeps the builder's per-depth entries along the last inserted key and rewrites their pending
 * outputs as new keys arrive. Entries live in a vector that only grows, and `len_` marks how many
 * are in use, so `push` reuses old slots and `pop` only shrinks the count. A caller walks the
 * shared prefix with `find_common_prefix_and_set_output`, uses `freeze_top_last` and `pop` on
 * deeper entries, then appends the rest of the key with `add_suffix`.
 */
#include "morvane/fst/unfinished_nodes.h"

#include <algorithm>

#include "morvane/common/check.h"

namespace morvane::fst {

UnfinishedNodes::UnfinishedNodes() {
  stack_.reserve(64);
  // Entry 0 is the root; `pop` refuses to remove it, so `len_` stays at least 1 and `top()` is
  // always valid.
  push();
}

UnfinishedNodes::Entry& UnfinishedNodes::push() {
  // A new slot is allocated only when every existing one is in use; otherwise the slot left by an
  // earlier `pop` is reset and reused.
  if (len_ == stack_.size()) stack_.emplace_back();
  Entry& entry = stack_[len_++];
  entry.node.reset();
  entry.has_last = false;
  entry.last_inp = 0;
  entry.last_out = 0;
  return entry;
}

void UnfinishedNodes::pop() {
  MORVANE_CHECK(len_ > 1, "assertion failed: the root is never popped");
  --len_;
}

std::pair<size_t, uint64_t> UnfinishedNodes::find_common_prefix_and_set_output(
    std::span<const uint8_t> key, uint64_t value) {
  size_t i = 0;
  const size_t limit = std::min(key.size(), len_);
  for (; i < limit; ++i) {
    Entry& entry = stack_[i];
    if (!entry.has_last || entry.last_inp != key[i]) break;
    // Example: the pending output is 5 and the value is 3, so common = 3 and pushed = 2. The
    // transition keeps 3, the value drops to 0, and the 2 moves onto everything leaving entry i +
    // 1: its final output, each finished transition and its pending one.
    const uint64_t common = std::min(entry.last_out, value);
    const uint64_t pushed = entry.last_out - common;
    value -= common;
    entry.last_out = common;
    if (pushed != 0) {
      // The pending transition points at entry i + 1, which therefore exists.
      Entry& next = stack_[i + 1];
      if (next.node.is_final) next.node.final_output += pushed;
      for (BuilderTransition& t : next.node.trans) t.out += pushed;
      if (next.has_last) next.last_out += pushed;
    }
  }
  return {i, value};
}

void UnfinishedNodes::add_suffix(std::span<const uint8_t> suffix, uint64_t value) {
  if (suffix.empty()) return;
  Entry& top = stack_[len_ - 1];
  MORVANE_CHECK(!top.has_last, "assertion failed: self.stack[last].last.is_none()");
  top.has_last = true;
  top.last_inp = suffix[0];
  top.last_out = value;
  // `push` zeroes `last_out`, so every byte after the first carries output 0 and the whole value
  // sits on the first new transition.
  for (size_t i = 1; i < suffix.size(); ++i) {
    Entry& entry = push();
    entry.has_last = true;
    entry.last_inp = suffix[i];
  }
  Entry& leaf = push();
  leaf.node.is_final = true;
}

void UnfinishedNodes::freeze_top_last(uint64_t addr) {
  Entry& top = stack_[len_ - 1];
  MORVANE_CHECK(top.has_last, "assertion failed: self.stack[last].last.is_some()");
  top.node.trans.push_back(BuilderTransition{top.last_inp, top.last_out, addr});
  top.has_last = false;
}

}  // namespace morvane::fst
