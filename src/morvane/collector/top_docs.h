// TopDocs: the `limit` best-scoring alive documents after skipping the
// first `offset`, as (score, DocAddress) pairs in result order (higher score
// first, ties by smaller (segment ordinal, doc id)). Each segment keeps its
// best limit + offset with block-max pruning; the fruits are merged in
// segment order. Memory is bounded by the matches, never by limit or offset.
// Immutable; shared freely.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "morvane/collector/collector.h"
#include "morvane/collector/top_n_computer.h"
#include "morvane/reader/doc_address.h"

namespace morvane::collector {

class TopDocs {
 public:
  using Fruit = std::vector<std::pair<float, DocAddress>>;

  // Requires: limit > 0 ("Limit must be strictly greater than 0."); callers
  // validate client input first.
  static TopDocs with_limit(size_t limit);
  TopDocs and_offset(size_t offset) const {
    TopDocs copy = *this;
    copy.offset_ = offset;
    return copy;
  }

  size_t limit() const { return limit_; }
  size_t offset() const { return offset_; }
  bool requires_scoring() const { return true; }

  Result<Fruit, MorvaneError> collect_segment(const query::Weight& weight,
                                              SegmentOrdinal segment_ord,
                                              const SegmentReader& reader) const;
  Result<Fruit, MorvaneError> merge_fruits(const std::vector<Fruit>& fruits) const;

 private:
  explicit TopDocs(size_t limit) : limit_(limit) {}
  // limit + offset, saturated.
  size_t top_n() const;

  size_t limit_;
  size_t offset_ = 0;
};

}  // namespace morvane::collector
