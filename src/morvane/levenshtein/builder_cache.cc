/*
 * Hands out one lazily built Levenshtein automaton builder for each distance and transposition
 * rule. The builders live in a fixed array of slots that is allocated once and never freed. Each
 * slot pairs a once_flag with the builder it guards, so the first caller builds that builder and
 * any concurrent callers wait for it.
 */
#include "morvane/levenshtein/builder_cache.h"

#include <array>
#include <memory>
#include <mutex>

#include "morvane/common/check.h"

namespace morvane::levenshtein {

namespace {

constexpr size_t NUM_SLOTS = 2 * (MAX_DISTANCE + 1);

struct Slot {
  std::once_flag once;
  std::unique_ptr<const LevenshteinAutomatonBuilder> builder;
};

// Never destroyed, so the builders outlive every static that may use them.
std::array<Slot, NUM_SLOTS>& slots() {
  static auto* all = new std::array<Slot, NUM_SLOTS>();
  return *all;
}

}  // namespace

const LevenshteinAutomatonBuilder& levenshtein_builder(uint8_t distance,
                                                       bool transposition_cost_one) {
  MORVANE_CHECK(distance <= MAX_DISTANCE,
                "assertion failed: Levenshtein distance above the supported maximum");
  // Two slots per distance: the index is distance * 2, plus one when transposition costs one. For
  // example, distance 2 with transposition uses slot 5.
  Slot& slot = slots()[distance * 2u + (transposition_cost_one ? 1u : 0u)];
  std::call_once(slot.once, [&] {
    slot.builder =
        std::make_unique<const LevenshteinAutomatonBuilder>(distance, transposition_cost_one);
  });
  return *slot.builder;
}

}  // namespace morvane::levenshtein
