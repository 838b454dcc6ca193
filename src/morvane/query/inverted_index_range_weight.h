// InvertedIndexRangeWeight: the range weight of fields that are not fast:
// per segment the term dictionary is streamed over the key range, the
// postings of every key are read documents-only into a bitset of max_doc
// bits, and the bitset is iterated with the boost as constant score.
//
// Immutable; shared by the segment tasks of one search.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "morvane/common/bounds_range.h"
#include "morvane/query/weight.h"
#include "morvane/schema/field.h"

namespace morvane::query {

// Term-dictionary range: the documents of every key between the bounds (the
// terms' value bytes), read documents-only into a bitset; optionally stops
// after `limit` terms.
class InvertedIndexRangeWeight final : public Weight {
 public:
  InvertedIndexRangeWeight(Field field, Bound<std::vector<uint8_t>> lower,
                           Bound<std::vector<uint8_t>> upper, std::optional<uint64_t> limit)
      : field_(field), lower_(std::move(lower)), upper_(std::move(upper)), limit_(limit) {}

  Result<BoxedScorer, MorvaneError> scorer(const SegmentReader& reader, float boost) const override;
  // "RangeQuery" with value 1.0, else the "does not match" error.
  Result<scoring::Explanation, MorvaneError> explain(const SegmentReader& reader,
                                                     DocId doc) const override;
  // Stops once the threshold reaches the constant score.
  Result<void, MorvaneError> for_each_pruning(
      float threshold, const SegmentReader& reader,
      FunctionRef<float(DocId, float)> callback) const override;

 private:
  Field field_;
  Bound<std::vector<uint8_t>> lower_;
  Bound<std::vector<uint8_t>> upper_;
  std::optional<uint64_t> limit_;
};

}  // namespace morvane::query
