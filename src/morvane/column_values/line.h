// Line: the fixed-point line the linear codecs subtract from the values, so
// that only the (small) residuals are bit-packed.
//
// slope is a signed fixed-point number with 32 fractional bits, stored in
// unsigned form; lin(x) = (int64)(slope * x) >> 32 (arithmetic shift), all in
// wrapping 64-bit arithmetic, so decoding needs no division.
// Byte layout: VInt slope, then VInt intercept.
#pragma once

#include <cstdint>
#include <span>

#include "morvane/column_values/column_values.h"
#include "morvane/common/byte_reader.h"
#include "morvane/common/io_error.h"
#include "morvane/common/result.h"
#include "morvane/common/write.h"

namespace morvane::column_values {

struct Line {
  uint64_t slope = 0;
  uint64_t intercept = 0;

  uint64_t lin(RowId x) const {
    return static_cast<uint64_t>(static_cast<int64_t>(slope * uint64_t{x}) >> 32);
  }
  uint64_t eval(RowId x) const { return intercept + lin(x); }

  // output[i] += eval(start + i) for every i. The product slope * x is
  // carried from one position to the next by adding the slope (the same
  // wrapping arithmetic), so no multiplication is made per value.
  void add_evals(RowId start, std::span<uint64_t> output) const {
    uint64_t product = slope * uint64_t{start};
    const uint64_t step = slope;
    const uint64_t base = intercept;
    uint64_t* out = output.data();
    const size_t len = output.size();
    for (size_t i = 0; i < len; ++i) {
      out[i] += base + static_cast<uint64_t>(static_cast<int64_t>(product) >> 32);
      product += step;
    }
  }

  // Fits a line through the first and last values, with the intercept chosen
  // so that every value minus eval(i) is as small as possible while staying
  // non-negative when the residuals are read as unsigned numbers.
  static Line train(std::span<const uint64_t> values);

  size_t num_bytes() const;
  IoResult serialize(Write& output) const;
  // Failures: "Reach end of buffer while reading VInt".
  static Result<Line, IoError> deserialize(ByteReader& reader);

  friend bool operator==(const Line&, const Line&) = default;
};

}  // namespace morvane::column_values
