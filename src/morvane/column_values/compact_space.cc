/*
 * Maps sparse u128 values onto dense 32-bit codes by cutting large empty gaps ("blanks") out of
 * the value space. get_compact_space collects gaps between sorted values, greedily removes the
 * largest while the bit width they save pays for storing them, and hands the blanks to
 * CompactSpaceBuilder, whose finish() turns them into the covered ranges. CompactSpace numbers
 * those ranges' values consecutively from code 1 and translates single values and value ranges
 * between the two spaces, with a delta-encoded byte form.
 */
#include "morvane/column_values/compact_space.h"

#include <algorithm>
#include <bit>
#include <queue>

#include "morvane/common/check.h"
#include "morvane/common/vint.h"

namespace morvane::column_values {

namespace {

// Cost in bits of removing one blank: the range it splits must be stored.
constexpr u128 COST_PER_BLANK_IN_BITS = 36;

uint32_t num_bits(u128 value) {
  const uint64_t high = static_cast<uint64_t>(value >> 64);
  const uint64_t low = static_cast<uint64_t>(value);
  return high != 0 ? 128 - static_cast<uint32_t>(std::countl_zero(high))
                   : 64 - static_cast<uint32_t>(std::countl_zero(low));
}

// Number of values in a blank, saturating.
u128 blank_size(const U128Range& blank) {
  const u128 span = blank.end - blank.start;
  return span == U128_MAX ? U128_MAX : span + 1;
}

// Orders blanks by size for the max-heap; equal sizes by start, so the
// result does not depend on the heap's internals.
struct SmallerBlank {
  // priority_queue keeps the largest first; with equal sizes the lower start counts as larger, so
  // it is popped first.
  bool operator()(const U128Range& a, const U128Range& b) const {
    const u128 size_a = a.end - a.start;
    const u128 size_b = b.end - b.start;
    if (size_a != size_b) return size_a < size_b;
    return a.start > b.start;
  }
};

}  // namespace

CompactSpace CompactSpaceBuilder::finish() && {
  std::vector<BlankRange> blanks = std::move(blanks_);
  // With no blanks the space is the single range [0, 0].
  if (blanks.empty()) return CompactSpace({U128Range{0, 0}});
  std::sort(blanks.begin(), blanks.end(),
            [](const U128Range& a, const U128Range& b) { return a.start < b.start; });
  std::vector<U128Range> covered;
  if (blanks.front().start != 0) covered.push_back({0, blanks.front().start - 1});
  for (size_t i = 1; i < blanks.size(); ++i) {
    // At least one covered value must separate two blanks.
    MORVANE_CHECK(blanks[i].start > blanks[i - 1].end && blanks[i].start - blanks[i - 1].end >= 2,
                  "overlapping or adjacent ranges detected");
    // Covered ranges are the complements of the sorted blanks.
    covered.push_back({blanks[i - 1].end + 1, blanks[i].start - 1});
  }
  if (blanks.back().end != U128_MAX) covered.push_back({blanks.back().end + 1, U128_MAX});
  return CompactSpace(std::move(covered));
}

CompactSpace::CompactSpace(std::vector<U128Range> ranges) {
  ranges_.reserve(ranges.size());
  // Codes start at 1 and run on across ranges, e.g. ranges [5, 7] and [20, 20] give 5..7 codes
  // 1..3 and 20 code 4.
  uint32_t next_code = 1;
  for (const U128Range& range : ranges) {
    ranges_.push_back({range.start, range.end, next_code});
    next_code += static_cast<uint32_t>(range.end - range.start + 1);
  }
}

std::optional<uint32_t> CompactSpace::value_to_code(u128 value) const {
  // The first range ending at or after the value.
  const auto it = std::lower_bound(ranges_.begin(), ranges_.end(), value,
                                   [](const RangeMapping& r, u128 v) { return r.end < v; });
  // A value below the found range's start lies in a blank and has no code.
  if (it == ranges_.end() || value < it->start) return std::nullopt;
  return it->first_code + static_cast<uint32_t>(value - it->start);
}

u128 CompactSpace::code_to_value(uint32_t code) const {
  // The last range whose first code is <= code.
  auto it = std::upper_bound(ranges_.begin(), ranges_.end(), code,
                             [](uint32_t c, const RangeMapping& r) { return c < r.first_code; });
  // A code below the first range's first code (such as 0) maps to that range's start.
  if (it == ranges_.begin()) return ranges_.empty() ? 0 : ranges_.front().start;
  --it;
  return it->start + (code - it->first_code);
}

std::optional<std::pair<uint32_t, uint32_t>> CompactSpace::value_range_to_code_range(
    U128Range range) const {
  if (range.end < range.start) return std::nullopt;
  const auto first_ending_after_start =
      std::lower_bound(ranges_.begin(), ranges_.end(), range.start,
                       [](const RangeMapping& r, u128 v) { return r.end < v; });
  if (first_ending_after_start == ranges_.end()) return std::nullopt;
  // A start inside a blank moves up to the next range's first code; in the example above, [8, 19]
  // gives low 4.
  const uint32_t low =
      range.start >= first_ending_after_start->start
          ? first_ending_after_start->first_code +
                static_cast<uint32_t>(range.start - first_ending_after_start->start)
          : first_ending_after_start->first_code;
  // The last range starting at or before the end.
  auto last_starting_before_end =
      std::upper_bound(ranges_.begin(), ranges_.end(), range.end,
                       [](u128 v, const RangeMapping& r) { return v < r.start; });
  if (last_starting_before_end == ranges_.begin()) return std::nullopt;
  --last_starting_before_end;
  // An end past the range moves down to its last code; [8, 19] gives high 3, so low > high and
  // nothing matches.
  const uint32_t high =
      range.end <= last_starting_before_end->end
          ? last_starting_before_end->first_code +
                static_cast<uint32_t>(range.end - last_starting_before_end->start)
          : last_starting_before_end->last_code();
  if (low > high) return std::nullopt;
  return std::make_pair(low, high);
}

void CompactSpace::serialize_into(std::vector<uint8_t>& out) const {
  VInt::serialize_into_vec(ranges_.size(), out);
  u128 previous_end = 0;
  for (const RangeMapping& range : ranges_) {
    // Each range is stored as its gap from the previous range's end (from 0 for the first) and its
    // length minus one.
    VIntU128::serialize_into_vec(range.start - previous_end, out);
    VIntU128::serialize_into_vec(range.end - range.start, out);
    previous_end = range.end;
  }
}

Result<CompactSpace, IoError> CompactSpace::deserialize(ByteReader& reader) {
  MORVANE_ASSIGN_OR_RETURN(const uint64_t num_ranges, VInt::deserialize_u64(reader));
  // Each range takes at least two bytes.
  if (num_ranges > reader.len() / 2) return Err(IoError::invalid_data("Invalid data"));
  std::vector<U128Range> ranges;
  ranges.reserve(num_ranges);
  u128 previous_end = 0;
  uint64_t total_codes = 0;
  for (uint64_t i = 0; i < num_ranges; ++i) {
    MORVANE_ASSIGN_OR_RETURN(const VIntU128 delta, VIntU128::deserialize(reader));
    MORVANE_ASSIGN_OR_RETURN(const VIntU128 len, VIntU128::deserialize(reader));
    // A wrapped addition shows up as start < previous_end or end < start below; start ==
    // previous_end is allowed only for a first range starting at 0.
    const u128 start = previous_end + delta.val;
    const u128 end = start + len.val;
    // Each range must lie after the previous one, and the codes (from 1)
    // must stay within 32 bits.
    if (start < previous_end || (i > 0 && start == previous_end) || end < start ||
        len.val >= (u128{1} << 32)) {
      return Err(IoError::invalid_data("Invalid data"));
    }
    total_codes += static_cast<uint64_t>(len.val) + 1;
    // The last code equals total_codes, so it must stay below 2^32 to fit uint32_t.
    if (total_codes >= (uint64_t{1} << 32)) return Err(IoError::invalid_data("Invalid data"));
    ranges.push_back({start, end});
    previous_end = end;
  }
  return CompactSpace(std::move(ranges));
}

CompactSpace get_compact_space(const std::vector<u128>& sorted_values, uint32_t num_values) {
  if (sorted_values.empty()) return CompactSpace({U128Range{0, 0}});
  const u128 min = sorted_values.front();
  const u128 max = sorted_values.back();

  std::priority_queue<BlankRange, std::vector<BlankRange>, SmallerBlank> heap;
  for (size_t i = 1; i < sorted_values.size(); ++i) {
    const u128 a = sorted_values[i - 1];
    const u128 b = sorted_values[i];
    // Only gaps of at least 3 missing values become candidate blanks.
    if (b - a - 1 >= 3) heap.push({a + 1, b - 1});
  }

  const u128 span = max - min;
  u128 amplitude = span == U128_MAX ? U128_MAX : span + 1;
  uint32_t bits = num_bits(amplitude);
  CompactSpaceBuilder builder;
  // Values outside [min, max] are always removed.
  if (min != 0) builder.add_blank({0, min - 1});
  if (max != U128_MAX) builder.add_blank({max + 1, U128_MAX});

  std::vector<BlankRange> staged;
  u128 staged_size = 0;
  while (!heap.empty()) {
    const BlankRange blank = heap.top();
    heap.pop();
    staged.push_back(blank);
    staged_size += blank_size(blank);
    // Blanks are staged until removing them all lowers the bit width of the remaining amplitude.
    const uint32_t new_bits = num_bits(amplitude - staged_size);
    if (new_bits == bits) continue;
    // Above 32 bits the blanks must go whatever they cost; below, only when
    // the bits saved on every value pay for the ranges they add.
    const bool worth_it =
        bits > 32 || u128{staged.size()} * COST_PER_BLANK_IN_BITS <
                         u128{bits - new_bits} * u128{num_values};
    if (!worth_it) continue;
    for (const BlankRange& staged_blank : staged) builder.add_blank(staged_blank);
    amplitude -= staged_size;
    bits = new_bits;
    staged.clear();
    staged_size = 0;
  }
  // Codes must fit 32 bits.
  MORVANE_CHECK(bits <= 32, "assertion failed: amplitude_bits <= 32");
  // A builder with no blanks would make finish() return [0, 0], so the largest staged gap is kept.
  if (!builder.has_blanks() && !staged.empty()) builder.add_blank(staged.front());
  return std::move(builder).finish();
}

}  // namespace morvane::column_values
