// EnableScoring: the scoring mode a query builds its weight under: enabled
// (with the searcher and the BM25 statistics provider, by default the
// searcher) or disabled (with the schema, and optionally the searcher).
//
// A short-lived value holding non-owning pointers: the searcher, provider
// and schema must outlive it. Used on the thread that builds the weight.
#pragma once

#include "morvane/reader/searcher.h"
#include "morvane/schema/schema.h"
#include "morvane/scoring/bm25_statistics_provider.h"

namespace morvane::query {

class EnableScoring {
 public:
  static EnableScoring enabled_from_searcher(const Searcher& searcher) {
    return EnableScoring(true, &searcher, &searcher, &searcher.schema());
  }
  static EnableScoring enabled_from_statistics_provider(
      const scoring::Bm25StatisticsProvider& statistics, const Searcher& searcher) {
    return EnableScoring(true, &searcher, &statistics, &searcher.schema());
  }
  static EnableScoring disabled_from_searcher(const Searcher& searcher) {
    return EnableScoring(false, &searcher, nullptr, &searcher.schema());
  }
  static EnableScoring disabled_from_schema(const Schema& schema) {
    return EnableScoring(false, nullptr, nullptr, &schema);
  }

  bool is_scoring_enabled() const { return enabled_; }
  // The searcher, when the mode has one.
  const Searcher* searcher() const { return searcher_; }
  // The statistics provider; non-null when scoring is enabled.
  const scoring::Bm25StatisticsProvider* statistics_provider() const { return statistics_; }
  const Schema& schema() const { return *schema_; }

 private:
  EnableScoring(bool enabled, const Searcher* searcher,
                const scoring::Bm25StatisticsProvider* statistics, const Schema* schema)
      : enabled_(enabled), searcher_(searcher), statistics_(statistics), schema_(schema) {}

  bool enabled_;
  const Searcher* searcher_;
  const scoring::Bm25StatisticsProvider* statistics_;
  const Schema* schema_;
};

}  // namespace morvane::query
