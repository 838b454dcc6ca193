// NumericalValue: a number recorded into a numerical column (signed, unsigned
// or float, tags 0, 1, 2), NumericalType: the type a numerical column is
// written with, and NumericalTypeInference: the choice of that type from the
// values a column received.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "morvane/columnar/column_type.h"

namespace morvane::columnar {

enum class NumericalType : uint8_t {
  I64 = 0,
  U64 = 1,
  F64 = 2,
};

std::string_view numerical_type_name(NumericalType type);
ColumnType to_column_type(NumericalType type);
// The numerical type of I64, U64 and F64; nothing for the others.
std::optional<NumericalType> to_numerical_type(ColumnType type);

class NumericalValue {
 public:
  static NumericalValue i64(int64_t v) { return NumericalValue(NumericalType::I64, static_cast<uint64_t>(v)); }
  static NumericalValue u64(uint64_t v) { return NumericalValue(NumericalType::U64, v); }
  static NumericalValue f64(double v);

  NumericalType type() const { return type_; }
  // Requires: the matching type.
  int64_t as_i64() const { return static_cast<int64_t>(bits_); }
  uint64_t as_u64() const { return bits_; }
  double as_f64() const;

  // The value converted to `target`: integers convert exactly when within
  // range, anything converts to a float; nothing otherwise.
  std::optional<NumericalValue> coerce(NumericalType target) const;

  // The order-preserving u64 image of the value within its own type.
  uint64_t to_mapped_u64() const;
  static NumericalValue from_mapped_u64(NumericalType type, uint64_t mapped);

  // "I64(-3)", "U64(7)", "F64(2.5)".
  std::string debug_string() const;

  friend bool operator==(const NumericalValue&, const NumericalValue&) = default;

 private:
  NumericalValue(NumericalType type, uint64_t bits) : type_(type), bits_(bits) {}

  NumericalType type_;
  // The integer itself, or the float's IEEE-754 bits.
  uint64_t bits_;
};

// Tracks which numerical types can hold every value seen so far. A column
// with no value is I64.
class NumericalTypeInference {
 public:
  void accept(const NumericalValue& value);
  // I64 when every unsigned value was below 2^63 - 1 and no float was seen;
  // else U64 when every signed value was >= 0 and no float was seen; else F64.
  NumericalType numerical_type() const;

 private:
  bool fits_i64_ = true;
  bool fits_u64_ = true;
};

}  // namespace morvane::columnar
