/*
 * Formats a ByteCount with decimal units, trying them from largest to smallest and using the first
 * factor the count reaches.
 */
#include "morvane/common/byte_count.h"

#include <cstdio>

namespace morvane {

std::string ByteCount::to_string() const {
  if (bytes_ < 1000) return std::to_string(bytes_) + " B";
  struct Unit {
    uint64_t factor;
    const char* suffix;
  };
  static constexpr Unit UNITS[] = {
      {1'000'000'000'000'000, "PB"}, {1'000'000'000'000, "TB"}, {1'000'000'000, "GB"},
      {1'000'000, "MB"},             {1'000, "KB"},
  };
  for (const Unit& unit : UNITS) {
    if (bytes_ >= unit.factor) {
      char buffer[48];
      // Integer part and remainder are formatted separately so that large
      // counts keep their precision.
      const uint64_t whole = bytes_ / unit.factor;
      // The hundredths are truncated, not rounded: 1,999 bytes gives whole 1 and 999 * 100 / 1000
      // = 99.9, printed as "1.99 KB".
      const uint64_t hundredths =
          static_cast<uint64_t>(static_cast<double>(bytes_ % unit.factor) * 100.0 /
                                static_cast<double>(unit.factor));
      std::snprintf(buffer, sizeof(buffer), "%llu.%02llu %s",
                    static_cast<unsigned long long>(whole),
                    static_cast<unsigned long long>(hundredths), unit.suffix);
      return buffer;
    }
  }
  // Not reached, since every count of 1000 or more matches at least the KB unit.
  return std::to_string(bytes_) + " B";
}

}  // namespace morvane
