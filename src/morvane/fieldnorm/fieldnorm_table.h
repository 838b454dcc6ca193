// The field-norm table: how a field length in tokens is stored on one byte.
//
// Ids 0..39 stand for lengths 0..39 exactly; from id 40 on, with n = id - 40,
// id stands for 24 + (8 + n % 8) * 2^(n / 8 + 1): groups of eight entries
// whose step doubles from group to group (2, 4, 8, ...). Lengths are encoded
// to the largest id whose length does not exceed them (rounding down).
// Constant data and pure functions; callable from any thread.
#pragma once

#include <array>
#include <cstdint>

namespace morvane::fieldnorm {

namespace detail {
constexpr std::array<uint32_t, 256> make_fieldnorm_table() {
  std::array<uint32_t, 256> table{};
  for (uint32_t id = 0; id < 256; ++id) {
    if (id < 40) {
      table[id] = id;
    } else {
      const uint32_t n = id - 40;
      table[id] = 24 + (8 + n % 8) * (uint32_t{1} << (n / 8 + 1));
    }
  }
  return table;
}
}  // namespace detail

// Entry id: the field length that field-norm id `id` stands for.
inline constexpr std::array<uint32_t, 256> FIELD_NORMS_TABLE = detail::make_fieldnorm_table();

// The length field-norm id `id` stands for.
constexpr uint32_t decode_fieldnorm_id(uint8_t id) { return FIELD_NORMS_TABLE[id]; }

// The largest id whose length is at most `length`. Eight comparisons, one per
// bit of the id, and no branches.
constexpr uint8_t encode_fieldnorm(uint32_t length) {
  uint32_t id = 0;
  for (uint32_t step = 128; step > 0; step >>= 1) {
    id += static_cast<uint32_t>(FIELD_NORMS_TABLE[id + step] <= length) * step;
  }
  return static_cast<uint8_t>(id);
}

}  // namespace morvane::fieldnorm
