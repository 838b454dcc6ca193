// Count: the number of matching alive documents over all segments. A term
// count on a segment without deletions reads only the term info
// (Weight::count). Stateless; shared freely.
#pragma once

#include <cstddef>
#include <vector>

#include "morvane/collector/collector.h"
#include "morvane/reader/doc_address.h"

namespace morvane::collector {

class Count {
 public:
  using Fruit = size_t;

  bool requires_scoring() const { return false; }

  Result<Fruit, MorvaneError> collect_segment(const query::Weight& weight, SegmentOrdinal,
                                              const SegmentReader& reader) const {
    struct Segment {
      size_t n = 0;
      void collect(DocId, float) { ++n; }
      void collect_block(std::span<const DocId> docs) { n += docs.size(); }
    } segment;
    MORVANE_TRY(default_collect_segment(weight, reader, false, segment));
    return segment.n;
  }

  Result<Fruit, MorvaneError> merge_fruits(const std::vector<Fruit>& fruits) const {
    size_t total = 0;
    for (size_t n : fruits) total += n;
    return total;
  }
};

}  // namespace morvane::collector
