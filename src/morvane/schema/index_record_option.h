// IndexRecordOption: what the inverted index records per term and document.
//
// Ordered from least to most: Basic (document ids), WithFreqs (plus term
// frequencies), WithFreqsAndPositions (plus token positions). Serialized by
// name ("basic", "freq", "position"). Plain enumeration, no state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "morvane/common/result.h"

namespace morvane {

enum class IndexRecordOption : uint8_t {
  Basic = 0,
  WithFreqs = 1,
  WithFreqsAndPositions = 2,
};

// True for WithFreqs and WithFreqsAndPositions.
constexpr bool has_freq(IndexRecordOption option) { return option != IndexRecordOption::Basic; }

// True for WithFreqsAndPositions only.
constexpr bool has_positions(IndexRecordOption option) {
  return option == IndexRecordOption::WithFreqsAndPositions;
}

// The lesser of the two: what a reader can serve when it asks for `wanted`
// from a field indexed with `available`.
constexpr IndexRecordOption downgrade(IndexRecordOption available, IndexRecordOption wanted) {
  return static_cast<uint8_t>(available) < static_cast<uint8_t>(wanted) ? available : wanted;
}

// "basic", "freq" or "position".
std::string_view index_record_option_name(IndexRecordOption option);

// The option of that serialized name. Any other text fails with
// "unknown variant `TEXT`, expected one of `basic`, `freq`, `position`".
Result<IndexRecordOption, std::string> parse_index_record_option(std::string_view name);

}  // namespace morvane
