// The collector contract and the default way to collect one segment.
//
// A collector C has
//   using Fruit = ...;                        // result of one segment and of all
//   bool requires_scoring() const;
//   Result<Fruit, MorvaneError> collect_segment(const query::Weight&, SegmentOrdinal,
//                                               const SegmentReader&) const;
//   Result<Fruit, MorvaneError> merge_fruits(std::vector<Fruit>) const;
// and is shared read-only by the segment tasks of one search. Collectors
// that do not prune run default_collect_segment() with a per-segment
// collector S offering collect(doc, score), collect_block(docs) and
// harvest() && -> Fruit; S belongs to one segment task.
#pragma once

#include <span>

#include "morvane/common/result.h"
#include "morvane/error/morvane_error.h"
#include "morvane/query/weight.h"
#include "morvane/reader/segment_reader.h"

namespace morvane::collector {

template <class S>
Result<void, MorvaneError> default_collect_segment(const query::Weight& weight,
                                                   const SegmentReader& reader,
                                                   bool requires_scoring, S& segment_collector) {
  const std::optional<AliveBitSet>& alive = reader.alive_bitset();
  if (alive && requires_scoring) {
    return weight.for_each(reader, [&](DocId doc, float score) {
      if (alive->is_alive(doc)) segment_collector.collect(doc, score);
    });
  }
  if (alive) {
    return weight.for_each_no_score(reader, [&](std::span<const DocId> docs) {
      for (DocId doc : docs) {
        if (alive->is_alive(doc)) segment_collector.collect(doc, 0.0f);
      }
    });
  }
  if (requires_scoring) {
    return weight.for_each(reader,
                           [&](DocId doc, float score) { segment_collector.collect(doc, score); });
  }
  return weight.for_each_no_score(
      reader, [&](std::span<const DocId> docs) { segment_collector.collect_block(docs); });
}

}  // namespace morvane::collector
