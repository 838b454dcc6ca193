// Query: a reusable, immutable description of what to match; it makes a
// Weight for one searcher and scoring mode.
//
// Queries are shared read-only between threads; box_clone() makes an owned
// copy.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "morvane/common/result.h"
#include "morvane/error/morvane_error.h"
#include "morvane/query/enable_scoring.h"
#include "morvane/common/function_ref.h"
#include "morvane/query/weight.h"
#include "morvane/reader/doc_address.h"
#include "morvane/reader/searcher.h"
#include "morvane/schema/term.h"
#include "morvane/scoring/explanation.h"

namespace morvane::query {

class Query {
 public:
  virtual ~Query() = default;

  // The weight of this query under `mode`. Failures: schema errors (a field
  // that is not indexed), statistics errors.
  virtual Result<std::unique_ptr<Weight>, MorvaneError> weight(const EnableScoring& mode) const = 0;

  // The weight's explanation of `address` with scoring enabled. Requires: a
  // segment ordinal of `searcher`.
  virtual Result<scoring::Explanation, MorvaneError> explain(const Searcher& searcher,
                                                             DocAddress address) const;

  // Matching alive documents over all segments (scoring disabled).
  virtual Result<size_t, MorvaneError> count(const Searcher& searcher) const;

  // visitor(term, needs_positions) for every term of the query.
  virtual void query_terms(FunctionRef<void(const Term&, bool)> visitor) const {
    (void)visitor;
  }

  virtual std::unique_ptr<Query> box_clone() const = 0;
  virtual std::string debug_string() const = 0;
};

}  // namespace morvane::query
