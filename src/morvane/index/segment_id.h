// SegmentId: the random 128-bit name of a segment (a version-4 UUID).
//
// Forms: 32 lowercase hex digits (file names), the hyphenated 8-4-4-4-12
// form (meta.json), and an 8-digit short form for logs. Plain value;
// comparable and hashable; safe to share between threads.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace morvane {

class SegmentId {
 public:
  // The nil id (all zero bytes); real segments use generate().
  SegmentId() : bytes_{} {}
  // A fresh id: 16 bytes from the OS random source with the version-4 and
  // variant bits set.
  static SegmentId generate();
  static SegmentId from_bytes(const std::array<uint8_t, 16>& bytes) { return SegmentId(bytes); }
  // Parses either the 32-digit or the hyphenated form (hex digits of any
  // case); nothing for any other text.
  static std::optional<SegmentId> parse(std::string_view text);

  const std::array<uint8_t, 16>& bytes() const { return bytes_; }
  // "0123456789abcdef0123456789abcdef"
  std::string uuid_string() const;
  // "01234567-89ab-4def-8123-456789abcdef"
  std::string json_string() const;
  // The first 8 digits of uuid_string().
  std::string short_uuid_string() const;
  // "Seg(\"01234567\")"
  std::string debug_string() const;

  friend auto operator<=>(const SegmentId&, const SegmentId&) = default;

 private:
  explicit SegmentId(const std::array<uint8_t, 16>& bytes) : bytes_(bytes) {}
  std::array<uint8_t, 16> bytes_;
};

}  // namespace morvane

template <>
struct std::hash<morvane::SegmentId> {
  size_t operator()(const morvane::SegmentId& id) const noexcept {
    uint64_t lo = 0;
    for (int i = 0; i < 8; ++i) lo = (lo << 8) | id.bytes()[i + 8];
    return std::hash<uint64_t>()(lo);
  }
};
