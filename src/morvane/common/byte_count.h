// ByteCount: a number of bytes, for diagnostics (space usage reports).
// Plain value type.
#pragma once

#include <compare>
#include <cstdint>
#include <string>

namespace morvane {

class ByteCount {
 public:
  constexpr ByteCount() = default;
  constexpr explicit ByteCount(uint64_t bytes) : bytes_(bytes) {}

  constexpr uint64_t get_bytes() const { return bytes_; }

  // Below 1000: "N B". Otherwise the value in the largest of KB (10^3),
  // MB (10^6), GB (10^9), TB (10^12), PB (10^15) not above it, with two
  // decimals: "1.50 KB".
  std::string to_string() const;

  constexpr ByteCount& operator+=(ByteCount other) {
    bytes_ += other.bytes_;
    return *this;
  }
  friend constexpr ByteCount operator+(ByteCount a, ByteCount b) { return a += b; }
  friend constexpr auto operator<=>(const ByteCount&, const ByteCount&) = default;

 private:
  uint64_t bytes_ = 0;
};

}  // namespace morvane
