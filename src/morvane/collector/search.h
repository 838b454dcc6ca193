// Searcher::search and Searcher::search_with_executor: run a collector over
// every segment of a searcher. Included by the code that searches (the
// templates are defined here because they need Query and the collectors,
// which sit above the reader).
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "morvane/collector/collector.h"
#include "morvane/query/enable_scoring.h"
#include "morvane/query/query.h"
#include "morvane/reader/executor.h"
#include "morvane/reader/searcher.h"

namespace morvane {

template <class C>
Result<typename C::Fruit, MorvaneError> Searcher::search(const query::Query& query,
                                                         const C& collector) const {
  const query::EnableScoring mode = collector.requires_scoring()
                                        ? query::EnableScoring::enabled_from_searcher(*this)
                                        : query::EnableScoring::disabled_from_searcher(*this);
  return search_with_executor(query, collector, Executor::single_thread(), mode);
}

template <class C>
Result<typename C::Fruit, MorvaneError> Searcher::search_with_executor(
    const query::Query& query, const C& collector, const Executor& executor,
    const query::EnableScoring& mode) const {
  MORVANE_ASSIGN_OR_RETURN(std::unique_ptr<query::Weight> weight, query.weight(mode));
  std::vector<SegmentOrdinal> ordinals(segment_readers().size());
  for (size_t i = 0; i < ordinals.size(); ++i) ordinals[i] = static_cast<SegmentOrdinal>(i);
  using Fruit = typename C::Fruit;
  MORVANE_ASSIGN_OR_RETURN(
      std::vector<Fruit> fruits,
      executor.template map<Fruit>(
          [&](SegmentOrdinal ord) {
            return collector.collect_segment(*weight, ord, *segment_readers()[ord]);
          },
          ordinals));
  return collector.merge_fruits(fruits);
}

}  // namespace morvane
