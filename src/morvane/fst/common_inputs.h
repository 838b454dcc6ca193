// The common-input permutation: byte values ordered by how often they occur
// in keys, so that the most frequent ones fit in the low six bits of a node's
// state byte.
//
// Layout: positions 0..83 are the characters of COMMON_INPUT_TEXT in order,
// positions 84..255 the remaining byte values in increasing order. A byte at
// position p < 63 is "inlined": it is encoded as p + 1 in a state byte (0
// there means the byte is stored in a byte of its own). Compile-time tables;
// callable from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace morvane::fst {

inline constexpr std::string_view COMMON_INPUT_TEXT =
    "te/oasripcnw.hlm-du012g=:bf3y5&_4v9678k%?xCDASFIBEjPTzRNM+LOqHGWUV,YKJZXQ;)(~[]$!'*@";

// Number of bytes that can be inlined in a state byte (codes 1..63).
inline constexpr uint8_t NUM_INLINABLE_INPUTS = 63;

namespace detail {

struct CommonInputTables {
  std::array<uint8_t, 256> position{};  // byte -> position in the permutation
  std::array<uint8_t, 256> byte{};      // position -> byte
};

constexpr CommonInputTables make_common_input_tables() {
  CommonInputTables tables;
  std::array<bool, 256> placed{};
  size_t next = 0;
  for (char c : COMMON_INPUT_TEXT) {
    const auto b = static_cast<uint8_t>(c);
    tables.position[b] = static_cast<uint8_t>(next);
    tables.byte[next] = b;
    placed[b] = true;
    ++next;
  }
  for (size_t b = 0; b < 256; ++b) {
    if (placed[b]) continue;
    tables.position[b] = static_cast<uint8_t>(next);
    tables.byte[next] = static_cast<uint8_t>(b);
    ++next;
  }
  return tables;
}

constexpr bool common_input_text_is_a_prefix_permutation() {
  std::array<bool, 256> seen{};
  for (char c : COMMON_INPUT_TEXT) {
    const auto b = static_cast<uint8_t>(c);
    if (seen[b]) return false;
    seen[b] = true;
  }
  return COMMON_INPUT_TEXT.size() == 84;
}
static_assert(common_input_text_is_a_prefix_permutation());

inline constexpr CommonInputTables COMMON_INPUT_TABLES = make_common_input_tables();

}  // namespace detail

// Position of `b` in the permutation (0..255).
constexpr uint8_t common_input_position(uint8_t b) {
  return detail::COMMON_INPUT_TABLES.position[b];
}

// The state-byte code of `b`: position + 1 when it is inlinable, else 0.
constexpr uint8_t common_idx(uint8_t b) {
  const uint8_t p = common_input_position(b);
  return p < NUM_INLINABLE_INPUTS ? static_cast<uint8_t>(p + 1) : 0;
}

// The byte of a state-byte code. Requires: 1 <= code <= 63.
constexpr uint8_t common_input(uint8_t code) { return detail::COMMON_INPUT_TABLES.byte[code - 1]; }

}  // namespace morvane::fst
