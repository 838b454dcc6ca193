// The process-wide Levenshtein automaton builders, one per (distance,
// transposition_cost_one) pair, created on first use and kept for the life
// of the process: creating one is expensive, using one is cheap.
#pragma once

#include <cstdint>

#include "morvane/levenshtein/levenshtein_automaton_builder.h"

namespace morvane::levenshtein {

// The shared builder for `distance` and `transposition_cost_one`; the same
// object on every call with the same arguments. Thread-safe: concurrent first
// calls create it once. Requires: distance <= MAX_DISTANCE (callers refuse
// larger distances with their own error first).
const LevenshteinAutomatonBuilder& levenshtein_builder(uint8_t distance,
                                                       bool transposition_cost_one);

}  // namespace morvane::levenshtein
