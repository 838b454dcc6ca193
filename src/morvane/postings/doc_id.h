// DocId and END_DOC: document ids local to a segment, and the id an
// exhausted cursor reports. Kept in a tiny header so query code can include
// it cheaply.
#pragma once

#include <cstdint>

namespace morvane {

using DocId = uint32_t;

// 2^31 - 1: larger than every real document id of a segment.
inline constexpr DocId END_DOC = 2147483647;

}  // namespace morvane
