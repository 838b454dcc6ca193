// DocAddress: a document of a searcher: the ordinal of its segment (its
// position in the searcher's segment list) and its doc id in that segment.
// Ordered by segment ordinal, then doc id. Plain value type.
#pragma once

#include <compare>
#include <cstdint>

#include "morvane/common/doc_id.h"

namespace morvane {

using SegmentOrdinal = uint32_t;

struct DocAddress {
  SegmentOrdinal segment_ord = 0;
  DocId doc_id = 0;

  friend constexpr auto operator<=>(const DocAddress&, const DocAddress&) = default;
};

}  // namespace morvane
