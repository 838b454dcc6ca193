#include "morvane/column_values/line.h"

#include "morvane/common/vint.h"

namespace morvane::column_values {

namespace {

constexpr uint64_t HALF_RANGE = uint64_t{1} << 63;

// Slope from the first to the last value only: a rise d over n - 1 steps is
// d * 2^32 / (n - 1); a fall is the complement of the same for the drop.
// Differences of 2^32 or more give a flat line (the fixed point would overflow).
uint64_t compute_slope(uint64_t first, uint64_t last, uint64_t num_steps) {
  const uint64_t rise = last - first;
  if (rise <= HALF_RANGE) {
    return rise < (uint64_t{1} << 32) ? (rise << 32) / num_steps : 0;
  }
  const uint64_t fall = first - last;
  return fall < (uint64_t{1} << 32) ? ~((fall << 32) / num_steps) : 0;
}

}  // namespace

Line Line::train(std::span<const uint64_t> values) {
  const RowId n = static_cast<RowId>(values.size());
  if (n <= 1) return Line{};
  const uint64_t first = values[0];
  Line line;
  line.slope = compute_slope(first, values[n - 1], n - 1);
  // Candidates c_i = y_i - lin(i), compared after subtracting `shift`, which
  // sits a little below y_0 so that candidates slightly below y_0 still count
  // as small: the chosen intercept makes every residual non-negative.
  const uint64_t shift = first - 0xFFFFFFFFull;
  uint64_t best = first;
  uint64_t best_key = first - shift;
  for (RowId i = 1; i < n; ++i) {
    const uint64_t candidate = values[i] - line.lin(i);
    const uint64_t key = candidate - shift;
    if (key < best_key) {
      best_key = key;
      best = candidate;
    }
  }
  line.intercept = best;
  return line;
}

size_t Line::num_bytes() const { return VInt::len_of(slope) + VInt::len_of(intercept); }

IoResult Line::serialize(Write& output) const {
  MORVANE_TRY(VInt{slope}.serialize(output));
  return VInt{intercept}.serialize(output);
}

Result<Line, IoError> Line::deserialize(ByteReader& reader) {
  MORVANE_ASSIGN_OR_RETURN(const uint64_t slope, VInt::deserialize_u64(reader));
  MORVANE_ASSIGN_OR_RETURN(const uint64_t intercept, VInt::deserialize_u64(reader));
  return Line{slope, intercept};
}

}  // namespace morvane::column_values
