// Order-preserving mappings between column value types and the u64 (or u128)
// they are stored as, and MonotonicMappingColumn, the typed view of a stored
// u64 list.
//
// Every mapping is strictly increasing, so minimum, maximum and value ranges
// map bound for bound:
//   i64, DateTime (nanoseconds as i64): value XOR 2^63 (i64 min -> 0);
//   f64: IEEE bits; sign clear -> set the sign bit, sign set -> invert all
//        bits (so -0.0 sorts just below +0.0);
//   bool: false 0, true 1; u64: unchanged;
//   IPv6 addresses: the 16 octets as a big-endian u128.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "morvane/column_values/column_values.h"
#include "morvane/common/date_time.h"
#include "morvane/common/uint128.h"

namespace morvane::column_values {

inline constexpr uint64_t HIGHEST_BIT = uint64_t{1} << 63;

constexpr uint64_t i64_to_u64(int64_t value) { return static_cast<uint64_t>(value) ^ HIGHEST_BIT; }
constexpr int64_t u64_to_i64(uint64_t value) { return static_cast<int64_t>(value ^ HIGHEST_BIT); }

constexpr uint64_t f64_to_u64(double value) {
  const uint64_t bits = std::bit_cast<uint64_t>(value);
  return (bits & HIGHEST_BIT) == 0 ? bits ^ HIGHEST_BIT : ~bits;
}
constexpr double u64_to_f64(uint64_t value) {
  return std::bit_cast<double>((value & HIGHEST_BIT) != 0 ? value ^ HIGHEST_BIT : ~value);
}

// The u64 form of each value type a u64-based column may hold
// (StrictlyMonotonicMappingToInternal: to_u64; the inverter: from_u64).
template <class T>
struct MonotonicallyMappableToU64;

template <>
struct MonotonicallyMappableToU64<uint64_t> {
  static constexpr uint64_t to_u64(uint64_t value) { return value; }
  static constexpr uint64_t from_u64(uint64_t value) { return value; }
};
template <>
struct MonotonicallyMappableToU64<int64_t> {
  static constexpr uint64_t to_u64(int64_t value) { return i64_to_u64(value); }
  static constexpr int64_t from_u64(uint64_t value) { return u64_to_i64(value); }
};
template <>
struct MonotonicallyMappableToU64<double> {
  static constexpr uint64_t to_u64(double value) { return f64_to_u64(value); }
  static constexpr double from_u64(uint64_t value) { return u64_to_f64(value); }
};
template <>
struct MonotonicallyMappableToU64<bool> {
  static constexpr uint64_t to_u64(bool value) { return value ? 1 : 0; }
  // Any non-zero value of a damaged column reads as true.
  static constexpr bool from_u64(uint64_t value) { return value != 0; }
};
template <>
struct MonotonicallyMappableToU64<DateTime> {
  static constexpr uint64_t to_u64(DateTime value) {
    return i64_to_u64(value.into_timestamp_nanos());
  }
  static constexpr DateTime from_u64(uint64_t value) {
    return DateTime::from_timestamp_nanos(u64_to_i64(value));
  }
};

// IPv6 octets <-> u128, big-endian, so numeric order is address order.
constexpr u128 ip_octets_to_u128(const std::array<uint8_t, 16>& octets) {
  u128 value = 0;
  for (const uint8_t octet : octets) value = (value << 8) | octet;
  return value;
}
constexpr std::array<uint8_t, 16> u128_to_ip_octets(u128 value) {
  std::array<uint8_t, 16> octets{};
  for (int i = 15; i >= 0; --i) {
    octets[static_cast<size_t>(i)] = static_cast<uint8_t>(value);
    value >>= 8;
  }
  return octets;
}

// A u64 list seen as a list of T: values are mapped on the way out, value
// ranges on the way in. Batch reads go to the inner list's batch forms a
// chunk at a time and map the chunk. Shares the inner list; immutable.
template <class T>
class MonotonicMappingColumn final : public ColumnValues<T> {
  using Mapping = MonotonicallyMappableToU64<T>;

 public:
  explicit MonotonicMappingColumn(std::shared_ptr<const ColumnValues<uint64_t>> inner)
      : inner_(std::move(inner)) {}

  T get_val(RowId idx) const override { return Mapping::from_u64(inner_->get_val(idx)); }

  void get_vals(std::span<const RowId> indexes, std::span<T> output) const override {
    get_vals_mapped(indexes, output);
  }

  void get_vals_opt(std::span<const RowId> indexes,
                    std::span<std::optional<T>> output) const override {
    get_vals_mapped(indexes, output);
  }

  void get_range(uint64_t start, std::span<T> output) const override {
    std::array<uint64_t, CHUNK> raw;
    for (size_t done = 0; done < output.size(); done += CHUNK) {
      const size_t len = std::min(CHUNK, output.size() - done);
      inner_->get_range(start + done, std::span<uint64_t>(raw.data(), len));
      for (size_t i = 0; i < len; ++i) output[done + i] = Mapping::from_u64(raw[i]);
    }
  }

  void get_row_ids_for_value_range(ValueRange<T> range, RowIdRange rows,
                                   std::vector<RowId>& positions) const override {
    inner_->get_row_ids_for_value_range({Mapping::to_u64(range.start), Mapping::to_u64(range.end)},
                                        rows, positions);
  }

  T min_value() const override { return Mapping::from_u64(inner_->min_value()); }
  T max_value() const override { return Mapping::from_u64(inner_->max_value()); }
  RowId num_vals() const override { return inner_->num_vals(); }

 private:
  static constexpr size_t CHUNK = 256;

  template <class Slot>
  void get_vals_mapped(std::span<const RowId> indexes, std::span<Slot> output) const {
    MORVANE_CHECK(indexes.size() == output.size(),
                  "assertion failed: indexes.len() == output.len()");
    std::array<uint64_t, CHUNK> raw;
    for (size_t done = 0; done < output.size(); done += CHUNK) {
      const size_t len = std::min(CHUNK, output.size() - done);
      inner_->get_vals(indexes.subspan(done, len), std::span<uint64_t>(raw.data(), len));
      for (size_t i = 0; i < len; ++i) output[done + i] = Mapping::from_u64(raw[i]);
    }
  }

  std::shared_ptr<const ColumnValues<uint64_t>> inner_;
};

}  // namespace morvane::column_values
