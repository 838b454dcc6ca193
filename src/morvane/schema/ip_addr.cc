/*
 * Formats an Ipv6Addr as text. IPv4-mapped addresses are written in dotted form, and all others as
 * lower-case hexadecimal groups with the longest zero run compressed.
 */
#include "morvane/schema/ip_addr.h"

#include <cstdio>

namespace morvane {

std::string Ipv6Addr::to_string() const {
  char buffer[48];
  bool mapped = true;
  for (size_t i = 0; i < 10; ++i) mapped = mapped && octets_[i] == 0;
  if (mapped && octets_[10] == 0xFF && octets_[11] == 0xFF) {
    std::snprintf(buffer, sizeof(buffer), "::ffff:%u.%u.%u.%u", octets_[12], octets_[13],
                  octets_[14], octets_[15]);
    return buffer;
  }
  uint16_t groups[8];
  for (size_t i = 0; i < 8; ++i)
    groups[i] = static_cast<uint16_t>(octets_[2 * i] << 8 | octets_[2 * i + 1]);
  // The longest run of zero groups; a single zero group is not compressed.
  size_t best_start = 8, best_len = 0;
  for (size_t i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < 8 && groups[j] == 0) ++j;
    if (j - i > best_len) {
      best_start = i;
      best_len = j - i;
    }
    i = j;
  }
  // A lone zero group stays "0". The all-zero address is one run of eight groups and gives "::".
  if (best_len < 2) best_start = 8;
  std::string text;
  for (size_t i = 0; i < 8; ++i) {
    if (i == best_start) {
      text += "::";
      // Skips the rest of the run. For 2001:db8:0:0:0:0:0:1 the run starts at group 2 with length
      // 5, giving "2001:db8::1".
      i += best_len - 1;
      continue;
    }
    // No ':' is added right after "::", because the text already ends in a colon.
    if (!text.empty() && text.back() != ':') text += ':';
    std::snprintf(buffer, sizeof(buffer), "%x", groups[i]);
    text += buffer;
  }
  return text;
}

}  // namespace morvane
