// CompactSpace: maps the sparse u128 values of a column (IPv6 addresses) onto
// a small dense range of codes, so they can be bit-packed with few bits.
//
// The space is an ordered list of covered value ranges; the values between
// them (blanks, holes of at least 3 absent values) get no code. Code 0 is
// never used: the first range starts at code 1 and each next range continues
// where the previous one stopped.
//
// Byte layout: VInt range count, then per range VIntU128 (start - previous
// range's end; the start itself for the first range) and VIntU128
// (end - start). first_code is recomputed on reading.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "morvane/common/byte_reader.h"
#include "morvane/common/io_error.h"
#include "morvane/common/result.h"
#include "morvane/common/uint128.h"

namespace morvane::column_values {

inline constexpr u128 U128_MAX = ~u128{0};

// An inclusive range start..=end of u128 values.
struct U128Range {
  u128 start = 0;
  u128 end = 0;
  friend bool operator==(const U128Range&, const U128Range&) = default;
};

// A covered range of values and the code of its first value.
struct RangeMapping {
  u128 start = 0;
  u128 end = 0;
  uint32_t first_code = 0;

  uint32_t last_code() const { return first_code + static_cast<uint32_t>(end - start); }
};

class CompactSpace {
 public:
  CompactSpace() = default;
  // Requires: ranges sorted, disjoint, not adjacent, and their total size
  // fits the 32-bit codes.
  explicit CompactSpace(std::vector<U128Range> ranges);

  const std::vector<RangeMapping>& ranges() const { return ranges_; }

  // The code of `value`, or nothing when it lies in a blank.
  std::optional<uint32_t> value_to_code(u128 value) const;
  // The value of `code`; codes outside every range (damaged data) give some
  // value, never a crash.
  u128 code_to_value(uint32_t code) const;

  // Codes [low, high] of the values within `range` that are covered, or
  // nothing when none is (both bounds in one blank, or beyond every range).
  std::optional<std::pair<uint32_t, uint32_t>> value_range_to_code_range(U128Range range) const;

  void serialize_into(std::vector<uint8_t>& out) const;
  // Failures: truncated VInts ("Reach end of buffer while reading VInt");
  // for damaged data, ranges that overflow, overlap or need more than 32-bit
  // codes, or a count the bytes cannot hold (InvalidData "Invalid data").
  static Result<CompactSpace, IoError> deserialize(ByteReader& reader);

 private:
  std::vector<RangeMapping> ranges_;
};

// A hole of absent values (inclusive) that gets no code.
using BlankRange = U128Range;

// Collects the blanks chosen for a space; finish() turns them into the covered
// ranges between them (the single range 0..=0 when there is no blank).
class CompactSpaceBuilder {
 public:
  void add_blank(BlankRange blank) { blanks_.push_back(blank); }
  bool has_blanks() const { return !blanks_.empty(); }
  // Requires: blanks disjoint and not adjacent, else stops with
  // "overlapping or adjacent ranges detected".
  CompactSpace finish() &&;

 private:
  std::vector<BlankRange> blanks_;
};

// Builds the space for the distinct values `sorted_values` (ascending, no
// duplicates) of a list of `num_values` values (duplicates counted): blanks
// are removed largest first while the codes need more than 32 bits, then only
// where the bits saved on every value beat a cost of 36 bits per blank.
CompactSpace get_compact_space(const std::vector<u128>& sorted_values, uint32_t num_values);

}  // namespace morvane::column_values
