// Splits a range of scalar values into UTF-8 byte-range sequences: lists of
// 1 to 4 byte ranges such that the UTF-8 encodings of the range's scalar
// values are exactly the byte strings matched by one of the sequences.
// Surrogates are never produced. Stateless.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "morvane/regex/code_point_set.h"

namespace morvane::regex {

struct ByteRange {
  uint8_t low;
  uint8_t high;  // inclusive
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

struct Utf8Sequence {
  ByteRange ranges[4];
  uint8_t length;
};

// Appends the sequences of [first, last] (requires first <= last <=
// U+10FFFF) to `out`, in increasing code-point order.
void utf8_sequences(CodePointRange range, std::vector<Utf8Sequence>& out);

}  // namespace morvane::regex
