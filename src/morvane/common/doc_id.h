// DocId and END_DOC: document ids local to a segment, and the id an
// exhausted cursor reports. Every area that names documents (postings, the
// document store, queries) takes them from this one tiny header.
#pragma once

#include <cstdint>

namespace morvane {

using DocId = uint32_t;

// 2^31 - 1: larger than every real document id of a segment.
inline constexpr DocId END_DOC = 2147483647;

}  // namespace morvane
