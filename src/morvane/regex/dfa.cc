#include "morvane/regex/dfa.h"

#include <string_view>
#include <unordered_map>
#include <utility>

namespace morvane::regex {
namespace {

struct SetHash {
  size_t operator()(const std::vector<uint32_t>& set) const {
    return std::hash<std::string_view>()(std::string_view(
        reinterpret_cast<const char*>(set.data()), set.size() * sizeof(uint32_t)));
  }
};

// Insertion-ordered set of instruction numbers with O(1) clear.
class SparseSet {
 public:
  explicit SparseSet(size_t capacity) : sparse_(capacity) { dense_.reserve(capacity); }
  bool contains(uint32_t v) const {
    const uint32_t i = sparse_[v];
    return i < dense_.size() && dense_[i] == v;
  }
  void insert(uint32_t v) {
    sparse_[v] = static_cast<uint32_t>(dense_.size());
    dense_.push_back(v);
  }
  void clear() { dense_.clear(); }

 private:
  std::vector<uint32_t> sparse_;
  std::vector<uint32_t> dense_;
};

}  // namespace

class DfaBuilder {
 public:
  explicit DfaBuilder(const Program& program)
      : program_(program), visited_(program.size()), by_single_start_(program.size(), Dfa::NO_STATE),
        resolved_at_(program.size(), 0) {}

  Result<Dfa, RegexError> run(Dfa dfa) {
    assign_byte_classes(dfa);
    const uint32_t nc = dfa.num_classes_;
    std::vector<std::vector<uint32_t>> buckets(nc);
    std::vector<uint32_t> set;
    closure({0}, set);
    MORVANE_TRY(state_of(set, dfa));
    for (size_t s = 0; s < states_.size(); ++s) {
      for (auto& b : buckets) b.clear();
      bool match = false;
      for (uint32_t pc : *states_[s]) {
        const Inst& inst = program_[pc];
        if (inst.op == Op::Match) {
          match = true;
          continue;
        }
        if (inst.low > inst.high) continue;
        for (uint32_t c = dfa.byte_class_[inst.low]; c <= dfa.byte_class_[inst.high]; ++c) {
          buckets[c].push_back(pc + 1);
        }
      }
      dfa.is_match_.push_back(match ? 1 : 0);
      for (uint32_t c = 0; c < nc; ++c) {
        MORVANE_ASSIGN_OR_RETURN(uint32_t next, successor(buckets[c], set, dfa));
        dfa.table_.push_back(next);
      }
    }
    return dfa;
  }

 private:
  // Classes of bytes that every Range either contains entirely or not at all.
  void assign_byte_classes(Dfa& dfa) const {
    std::array<bool, 257> boundary{};
    boundary[0] = true;
    for (const Inst& inst : program_) {
      if (inst.op != Op::Range || inst.low > inst.high) continue;
      boundary[inst.low] = true;
      boundary[inst.high + 1] = true;
    }
    uint32_t cls = 0;
    for (size_t b = 0; b < 256; ++b) {
      if (b > 0 && boundary[b]) ++cls;
      dfa.byte_class_[b] = static_cast<uint8_t>(cls);
    }
    dfa.num_classes_ = cls + 1;
  }

  // The Range and Match instructions reachable from `starts`, in visiting
  // order (depth first, a Split's first target first).
  void closure(const std::vector<uint32_t>& starts, std::vector<uint32_t>& out) {
    out.clear();
    visited_.clear();
    for (uint32_t start : starts) {
      stack_.push_back(start);
      while (!stack_.empty()) {
        const uint32_t pc = stack_.back();
        stack_.pop_back();
        if (visited_.contains(pc)) continue;
        visited_.insert(pc);
        const Inst& inst = program_[pc];
        switch (inst.op) {
          case Op::Match:
          case Op::Range: out.push_back(pc); break;
          case Op::Jump: stack_.push_back(inst.first); break;
          case Op::Split:
            stack_.push_back(inst.second);
            stack_.push_back(inst.first);
            break;
        }
      }
    }
  }

  // The state of the closure of `starts`. The closure only depends on its
  // starting instructions, and many transitions (every byte that ends a
  // character, say) share a few start lists, so states are remembered by
  // start list instead of recomputing closures that may span the whole
  // program. Starts are first moved along Jumps and deduplicated: a Jump
  // adds nothing to a closure but its target, and a repeated start adds
  // nothing at all, so the closure is unchanged while lists that only
  // differ in such details share one cache entry.
  Result<uint32_t, RegexError> successor(const std::vector<uint32_t>& starts,
                                         std::vector<uint32_t>& set, Dfa& dfa) {
    resolved_.clear();
    ++resolve_stamp_;
    for (uint32_t pc : starts) {
      for (size_t steps = 0; program_[pc].op == Op::Jump && steps < program_.size(); ++steps) {
        pc = program_[pc].first;
      }
      if (resolved_at_[pc] == resolve_stamp_) continue;
      resolved_at_[pc] = resolve_stamp_;
      resolved_.push_back(pc);
    }
    if (resolved_.size() == 1) {
      uint32_t& cached = by_single_start_[resolved_[0]];
      if (cached == Dfa::NO_STATE) {
        closure(resolved_, set);
        MORVANE_ASSIGN_OR_RETURN(cached, state_of(set, dfa));
      }
      return cached;
    }
    const bool cacheable = resolved_.size() <= MAX_CACHED_STARTS;
    if (cacheable) {
      auto it = by_starts_.find(resolved_);
      if (it != by_starts_.end()) return it->second;
    }
    closure(resolved_, set);
    MORVANE_ASSIGN_OR_RETURN(uint32_t id, state_of(set, dfa));
    if (cacheable) by_starts_.emplace(resolved_, id);
    return id;
  }

  Result<uint32_t, RegexError> state_of(const std::vector<uint32_t>& set, Dfa& dfa) {
    auto it = ids_.find(set);
    if (it != ids_.end()) return it->second;
    if (states_.size() >= STATE_LIMIT) return Err(RegexError::too_many_states());
    total_size_ += set.size();
    if (total_size_ > Dfa::MAX_TOTAL_STATE_SIZE) return Err(RegexError::too_many_states());
    const auto id = static_cast<uint32_t>(states_.size());
    auto inserted = ids_.emplace(set, id).first;
    states_.push_back(&inserted->first);
    if (set.empty()) dfa.dead_ = id;
    return id;
  }

  const Program& program_;
  SparseSet visited_;
  std::vector<uint32_t> stack_;
  static constexpr size_t MAX_CACHED_STARTS = 8;

  std::unordered_map<std::vector<uint32_t>, uint32_t, SetHash> ids_;
  std::unordered_map<std::vector<uint32_t>, uint32_t, SetHash> by_starts_;
  // The state of the closure of each single instruction, once computed.
  std::vector<uint32_t> by_single_start_;
  // Scratch for successor(): the resolved starts, and when each instruction
  // was last added to them.
  std::vector<uint32_t> resolved_;
  std::vector<uint32_t> resolved_at_;
  uint32_t resolve_stamp_ = 0;
  // The set of each state, by id (keys of ids_, which never move).
  std::vector<const std::vector<uint32_t>*> states_;
  size_t total_size_ = 0;
};

Result<Dfa, RegexError> Dfa::build(const Program& program) {
  return DfaBuilder(program).run(Dfa());
}

}  // namespace morvane::regex
