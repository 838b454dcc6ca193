// TermOrdinal: a key's rank in its dictionary (0, 1, 2, ... in increasing key
// order), shared by the sorted string table and the term dictionary.
#pragma once

#include <cstdint>

namespace morvane {

using TermOrdinal = uint64_t;

}  // namespace morvane
