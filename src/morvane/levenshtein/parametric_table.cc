#include "morvane/levenshtein/parametric_table.h"

#include <algorithm>
#include <cstdlib>
#include <map>

#include "morvane/common/check.h"

namespace morvane::levenshtein {

ParametricTable::ParametricTable(uint8_t max_distance, bool transposition_cost_one)
    : max_distance_(max_distance), transposition_cost_one_(transposition_cost_one) {
  MORVANE_CHECK(max_distance <= MAX_DISTANCE,
                "assertion failed: Levenshtein distance above the supported maximum");
  std::map<std::vector<Position>, StateId> ids;
  auto intern = [&](std::vector<Position> positions) {
    auto [it, inserted] = ids.emplace(positions, static_cast<StateId>(states_.size()));
    if (inserted) {
      states_.push_back(StateInfo{static_cast<uint32_t>(positions_.size()),
                                  static_cast<uint32_t>(positions.size()),
                                  window_of(positions), 0});
      positions_.insert(positions_.end(), positions.begin(), positions.end());
    }
    return it->second;
  };
  intern({});
  initial_ = intern({Position{0, 0, false}});

  // States are numbered in discovery order, so visiting them by number is a
  // breadth-first walk that keeps each state's transitions contiguous.
  for (StateId id = 0; id < states_.size(); ++id) {
    const std::vector<Position> current(positions(id).begin(), positions(id).end());
    const uint32_t window = states_[id].window;
    states_[id].first_transition = static_cast<uint32_t>(transitions_.size());
    for (uint32_t available = 0; available <= window; ++available) {
      for (uint32_t matches = 0; matches < (1u << available); ++matches) {
        std::vector<Position> next = step(current, available, matches);
        uint32_t shift = 0;
        if (!next.empty()) {
          shift = std::min_element(next.begin(), next.end(), [](const auto& a, const auto& b) {
                    return a.offset < b.offset;
                  })->offset;
          for (Position& p : next) p.offset = static_cast<uint8_t>(p.offset - shift);
        }
        MORVANE_CHECK(shift < (1u << SHIFT_BITS), "assertion failed: base shift out of range");
        const StateId next_id = intern(std::move(next));
        transitions_.push_back((next_id << SHIFT_BITS) | shift);
      }
    }
  }
}

std::vector<Position> ParametricTable::step(std::span<const Position> state, uint32_t available,
                                            uint32_t matches) const {
  const uint32_t d = max_distance_;
  auto matches_at = [&](uint32_t k) { return k < available && ((matches >> k) & 1) != 0; };
  auto push = [](std::vector<Position>& out, uint32_t offset, uint32_t errors, bool swap) {
    out.push_back(Position{static_cast<uint8_t>(offset), static_cast<uint8_t>(errors), swap});
  };
  std::vector<Position> next;
  for (const Position& p : state) {
    if (p.swap_pending) {
      if (matches_at(p.offset)) push(next, p.offset + 2u, p.errors, false);
      continue;
    }
    // Text characters may be deleted before the one read is aligned: each
    // deletion costs an edit and needs a character to delete.
    for (uint32_t k = 0; p.errors + k <= d; ++k) {
      const uint32_t i = p.offset + k;
      const uint32_t e = p.errors + k;
      if (k > 0 && i - 1 >= available) break;
      if (matches_at(i)) push(next, i + 1, e, false);
      if (e < d) {
        if (i < available) push(next, i + 1, e + 1, false);  // substitution
        push(next, i, e + 1, false);                         // insertion
        if (transposition_cost_one_ && matches_at(i + 1)) push(next, i, e + 1, true);
      }
    }
  }
  reduce(next);
  return next;
}

bool ParametricTable::subsumes(const Position& a, const Position& b) const {
  if (a.swap_pending) {
    return b.swap_pending && a.offset == b.offset && a.errors < b.errors;
  }
  if (b.swap_pending) {
    // From a, a substitution of w[b.offset] at b.offset + 1 reaches where the
    // swap ends (b.offset + 2) with one edit more than a needs to get there.
    const int gap = std::abs(int{a.offset} - (int{b.offset} + 1));
    return int{b.errors} >= int{a.errors} + gap + 1;
  }
  // Moving between offsets i and j of the text costs at most |i - j| edits.
  return b.errors > a.errors &&
         int{b.errors} - int{a.errors} >= std::abs(int{a.offset} - int{b.offset});
}

void ParametricTable::reduce(std::vector<Position>& positions) const {
  std::sort(positions.begin(), positions.end());
  positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
  // Subsumption only ever points to strictly fewer errors, so it has no
  // cycles and every dropped position is covered by a kept one.
  std::vector<Position> kept;
  kept.reserve(positions.size());
  for (const Position& b : positions) {
    const bool covered = std::any_of(positions.begin(), positions.end(),
                                     [&](const Position& a) { return subsumes(a, b); });
    if (!covered) kept.push_back(b);
  }
  positions = std::move(kept);
}

uint32_t ParametricTable::window_of(std::span<const Position> positions) const {
  uint32_t window = 0;
  for (const Position& p : positions) {
    // A plain position looks as far as max_distance - errors deletions ahead,
    // plus one character; a pending swap looks at its own offset.
    const uint32_t reach =
        p.swap_pending ? p.offset + 1u : p.offset + (max_distance_ - p.errors) + 1u;
    window = std::max(window, reach);
  }
  return window;
}

uint8_t ParametricTable::match_distance(StateId state, uint32_t remaining) const {
  uint32_t best = NO_MATCH;
  for (const Position& p : positions(state)) {
    if (p.swap_pending || p.offset > remaining) continue;
    best = std::min(best, remaining - p.offset + p.errors);
  }
  return best <= max_distance_ ? static_cast<uint8_t>(best) : NO_MATCH;
}

}  // namespace morvane::levenshtein
