// Ipv6Addr: the value of IP address fields, sixteen octets in network order.
//
// IPv4 addresses are held in their IPv4-mapped form (::ffff:a.b.c.d). As a
// 128-bit integer the first octet is the most significant, so the integer
// order is the address order. Plain value type.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <string>

#include "morvane/common/uint128.h"

namespace morvane {

class Ipv6Addr {
 public:
  // The unspecified address ::.
  constexpr Ipv6Addr() = default;
  constexpr explicit Ipv6Addr(const std::array<uint8_t, 16>& octets) : octets_(octets) {}

  // The IPv4-mapped address ::ffff:a.b.c.d.
  static constexpr Ipv6Addr from_ipv4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    return Ipv6Addr({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, a, b, c, d});
  }

  static constexpr Ipv6Addr from_u128(u128 value) {
    std::array<uint8_t, 16> octets{};
    for (int i = 15; i >= 0; --i) {
      octets[static_cast<size_t>(i)] = static_cast<uint8_t>(value);
      value >>= 8;
    }
    return Ipv6Addr(octets);
  }

  constexpr u128 to_u128() const {
    u128 value = 0;
    for (uint8_t octet : octets_) value = (value << 8) | octet;
    return value;
  }

  constexpr const std::array<uint8_t, 16>& octets() const { return octets_; }

  // The text form: IPv4-mapped addresses as "::ffff:1.2.3.4", others as eight
  // lower-case hexadecimal groups with the longest run (two or more, first on
  // a tie) of zero groups written "::".
  std::string to_string() const;

  friend constexpr auto operator<=>(const Ipv6Addr&, const Ipv6Addr&) = default;

 private:
  std::array<uint8_t, 16> octets_{};
};

}  // namespace morvane
