/*
 * Creates, parses and formats segment ids. generate fills 16 bytes from getrandom and sets the
 * UUID version and variant bits, and parse reads either text form back into bytes. Every text form
 * is derived from the 32-digit lowercase hex string.
 */
#include "morvane/index/segment_id.h"

#include <sys/random.h>

#include <cerrno>

#include "morvane/common/check.h"

namespace morvane {
namespace {

constexpr char HEX[] = "0123456789abcdef";

// Accepts either letter case, so parse takes uppercase ids even though uuid_string only emits
// lowercase; -1 marks a non-hex character.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// getrandom may fill fewer bytes than asked, so the loop advances by each partial count; an
// interrupted call is retried, and any other failure stops the process through the check.
void fill_random(uint8_t* out, size_t len) {
  while (len > 0) {
    ssize_t n = ::getrandom(out, len, 0);
    if (n < 0) {
      MORVANE_CHECK(errno == EINTR, "assertion failed: the OS random source failed");
      continue;
    }
    out += n;
    len -= static_cast<size_t>(n);
  }
}

}  // namespace

SegmentId SegmentId::generate() {
  std::array<uint8_t, 16> bytes;
  fill_random(bytes.data(), bytes.size());
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);  // variant 10
  return SegmentId(bytes);
}

std::optional<SegmentId> SegmentId::parse(std::string_view text) {
  const bool hyphenated = text.size() == 36;
  if (!hyphenated && text.size() != 32) return std::nullopt;
  std::array<uint8_t, 16> bytes{};
  size_t digit = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (hyphenated && (i == 8 || i == 13 || i == 18 || i == 23)) {
      if (text[i] != '-') return std::nullopt;
      continue;
    }
    int v = hex_value(text[i]);
    if (v < 0) return std::nullopt;
    // Even digits fill the high nibble and odd ones the low: "ab" gives 0xA0, then 0xAB; the
    // zeroed array is what lets the OR build each byte.
    bytes[digit / 2] = static_cast<uint8_t>(bytes[digit / 2] | (digit % 2 == 0 ? v << 4 : v));
    ++digit;
  }
  return SegmentId(bytes);
}

std::string SegmentId::uuid_string() const {
  std::string out;
  out.reserve(32);
  for (uint8_t b : bytes_) {
    out.push_back(HEX[b >> 4]);
    out.push_back(HEX[b & 0xF]);
  }
  return out;
}

std::string SegmentId::json_string() const {
  std::string hex = uuid_string();
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
         hex.substr(16, 4) + "-" + hex.substr(20);
}

std::string SegmentId::short_uuid_string() const { return uuid_string().substr(0, 8); }

std::string SegmentId::debug_string() const { return "Seg(\"" + short_uuid_string() + "\")"; }

}  // namespace morvane
