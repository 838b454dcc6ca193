// Bm25StatisticsProvider: the corpus statistics BM25 needs, usually answered
// by a searcher over all its segments. Implementations are shared read-only
// between the threads of one search.
#pragma once

#include <cstdint>

#include "morvane/common/result.h"
#include "morvane/error/morvane_error.h"
#include "morvane/schema/field.h"
#include "morvane/schema/term.h"

namespace morvane::scoring {

class Bm25StatisticsProvider {
 public:
  virtual ~Bm25StatisticsProvider() = default;
  // Number of tokens indexed in `field` over the corpus.
  virtual Result<uint64_t, MorvaneError> total_num_tokens(Field field) const = 0;
  // Number of documents of the corpus.
  virtual Result<uint64_t, MorvaneError> total_num_docs() const = 0;
  // Number of documents containing `term`.
  virtual Result<uint64_t, MorvaneError> doc_freq(const Term& term) const = 0;
};

}  // namespace morvane::scoring
