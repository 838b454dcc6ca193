// DividerU64: division of 64-bit unsigned integers by a fixed divisor without
// a hardware divide, for normalising column values by their gcd.
//
// A power of two becomes a shift; any other divisor uses the round-up
// multiply-high method (a 64-bit magic number, an add-and-halve step for the
// 65th bit, then a shift), whose quotient equals true division for every
// dividend. Immutable value type.
#pragma once

#include <bit>
#include <cstdint>

#include "morvane/common/check.h"
#include "morvane/common/uint128.h"

namespace morvane::column_values {

class DividerU64 {
 public:
  // Requires: divisor != 0.
  explicit DividerU64(uint64_t divisor) : divisor_(divisor) {
    MORVANE_CHECK(divisor != 0, "assertion failed: divisor > 0");
    if (std::has_single_bit(divisor)) {
      power_of_two_ = true;
      shift_ = static_cast<uint8_t>(std::countr_zero(divisor));
      return;
    }
    // l = ceil(log2(divisor)), in 2..64 here.
    const unsigned l = 64 - static_cast<unsigned>(std::countl_zero(divisor - 1));
    const uint64_t two_l_minus_d = l == 64 ? (0 - divisor) : ((uint64_t{1} << l) - divisor);
    magic_ = static_cast<uint64_t>(((u128{two_l_minus_d} << 64) / divisor) + 1);
    shift_ = static_cast<uint8_t>(l - 1);
  }

  uint64_t divisor() const { return divisor_; }

  uint64_t divide(uint64_t n) const {
    if (power_of_two_) return n >> shift_;
    const uint64_t q = static_cast<uint64_t>((u128{magic_} * n) >> 64);
    return (((n - q) >> 1) + q) >> shift_;
  }

  // n mod divisor == 0, through divide().
  bool divides(uint64_t n) const { return divide(n) * divisor_ == n; }

 private:
  uint64_t divisor_;
  uint64_t magic_ = 0;
  uint8_t shift_ = 0;
  bool power_of_two_ = false;
};

}  // namespace morvane::column_values
