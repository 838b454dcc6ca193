#include "morvane/levenshtein/char_dfa.h"

#include <algorithm>
#include <array>
#include <limits>

namespace morvane::levenshtein {

namespace {

constexpr uint32_t UNSEEN = std::numeric_limits<uint32_t>::max();

class CharDfaBuilder {
 public:
  CharDfaBuilder(const ParametricTable& table, std::span<const char32_t> text, bool prefix)
      : table_(table),
        text_(text),
        prefix_(prefix),
        ids_(static_cast<size_t>(table.num_states()) * (text.size() + 1), UNSEEN) {
    sinks_.fill(UNSEEN);
  }

  CharDfa build() {
    dfa_.states.push_back(CharDfa::State{NO_MATCH, CharDfa::DEAD, 0, 0});
    configs_.push_back({ParametricTable::DEAD, 0});
    dfa_.start = intern(table_.initial(), 0);
    // Ids are handed out in discovery order, so this is a breadth-first walk;
    // each state's edges are appended while it is visited, hence contiguous.
    for (uint32_t id = 1; id < dfa_.states.size(); ++id) {
      const auto [param, base] = configs_[id];
      CharDfa::State& state = dfa_.states[id];
      state.first_edge = static_cast<uint32_t>(dfa_.edges.size());
      if (param == ParametricTable::DEAD) {
        // An absorbing prefix-mode sink: every character leads back to it.
        state.default_target = id;
        continue;
      }
      expand(id, param, base);
    }
    return std::move(dfa_);
  }

 private:
  struct Config {
    ParametricTable::StateId param;
    uint32_t base;
  };

  void expand(uint32_t id, ParametricTable::StateId param, uint32_t base) {
    const uint32_t available =
        std::min<uint32_t>(static_cast<uint32_t>(text_.size()) - base, table_.window(param));
    const std::span<const char32_t> window = text_.subspan(base, available);
    auto target_of = [&](uint32_t matches) {
      const ParametricTable::Transition t = table_.transition(param, available, matches);
      return intern(t.next, base + t.shift);
    };
    const uint32_t default_target = target_of(0);
    uint32_t num_edges = 0;
    for (uint32_t k = 0; k < available; ++k) {
      const char32_t c = window[k];
      // Each distinct character once, at its first occurrence.
      if (std::find(window.begin(), window.begin() + k, c) != window.begin() + k) continue;
      uint32_t matches = 0;
      for (uint32_t j = k; j < available; ++j) {
        if (window[j] == c) matches |= 1u << j;
      }
      const uint32_t target = target_of(matches);
      if (target == default_target) continue;
      dfa_.edges.push_back({c, target});
      ++num_edges;
    }
    // intern() may have grown the state vector: index afresh.
    dfa_.states[id].default_target = default_target;
    dfa_.states[id].num_edges = num_edges;
  }

  uint32_t intern(ParametricTable::StateId param, uint32_t base) {
    if (param == ParametricTable::DEAD) return CharDfa::DEAD;
    const size_t key = static_cast<size_t>(param) * (text_.size() + 1) + base;
    if (ids_[key] != UNSEEN) return ids_[key];
    const uint8_t distance =
        table_.match_distance(param, static_cast<uint32_t>(text_.size()) - base);
    if (prefix_ && distance != NO_MATCH) {
      // Something read so far is within the distance: accept any rest. One
      // sink per distance keeps the distance of the shortest accepted prefix.
      if (sinks_[distance] == UNSEEN) sinks_[distance] = add_state(ParametricTable::DEAD, 0, distance);
      ids_[key] = sinks_[distance];
      return ids_[key];
    }
    ids_[key] = add_state(param, base, distance);
    return ids_[key];
  }

  uint32_t add_state(ParametricTable::StateId param, uint32_t base, uint8_t distance) {
    const auto id = static_cast<uint32_t>(dfa_.states.size());
    dfa_.states.push_back(CharDfa::State{distance, CharDfa::DEAD, 0, 0});
    configs_.push_back({param, base});
    return id;
  }

  const ParametricTable& table_;
  std::span<const char32_t> text_;
  bool prefix_;
  CharDfa dfa_;
  // Per character state, the configuration it stands for; a prefix sink has
  // the dead parametric state.
  std::vector<Config> configs_;
  // Character state of each (parametric state, base) pair, or UNSEEN.
  std::vector<uint32_t> ids_;
  std::array<uint32_t, MAX_DISTANCE + 1> sinks_;
};

}  // namespace

CharDfa build_char_dfa(const ParametricTable& table, std::span<const char32_t> text, bool prefix) {
  return CharDfaBuilder(table, text, prefix).build();
}

}  // namespace morvane::levenshtein
