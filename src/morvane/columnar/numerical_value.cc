/*
 * Holds a numerical value as a type tag plus 64 raw bits (a double's bits for F64) and converts
 * between those values, column types and the order-preserving stored u64 form used in columns.
 * coerce sets the rules for converting between types, which both the merge's type checks and
 * per-value conversions rely on, while NumericalTypeInference narrows the possible types as values
 * are fed to it and then chooses I64, U64 or F64. debug_string gives the forms the merge tests
 * compare against, such as "U64(5)" or "F64(0.5)".
 */
#include "morvane/columnar/numerical_value.h"

#include <bit>
#include <cstdio>
#include <limits>

#include "morvane/column_values/monotonic_mapping.h"

namespace morvane::columnar {

std::string_view numerical_type_name(NumericalType type) {
  return column_type_name(to_column_type(type));
}

ColumnType to_column_type(NumericalType type) {
  switch (type) {
    case NumericalType::I64: return ColumnType::I64;
    case NumericalType::U64: return ColumnType::U64;
    case NumericalType::F64: return ColumnType::F64;
  }
  // Reached only for a value outside the three enumerators.
  return ColumnType::I64;
}

std::optional<NumericalType> to_numerical_type(ColumnType type) {
  switch (type) {
    case ColumnType::I64: return NumericalType::I64;
    case ColumnType::U64: return NumericalType::U64;
    case ColumnType::F64: return NumericalType::F64;
    default: return std::nullopt;
  }
}

NumericalValue NumericalValue::f64(double v) {
  return NumericalValue(NumericalType::F64, std::bit_cast<uint64_t>(v));
}

double NumericalValue::as_f64() const { return std::bit_cast<double>(bits_); }

// Between integer types a value converts only if it fits; any integer converts to F64, and an F64
// never converts to an integer type.
std::optional<NumericalValue> NumericalValue::coerce(NumericalType target) const {
  if (target == type_) return *this;
  switch (target) {
    case NumericalType::I64:
      if (type_ == NumericalType::U64 &&
          bits_ <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        return i64(static_cast<int64_t>(bits_));
      }
      return std::nullopt;
    case NumericalType::U64:
      if (type_ == NumericalType::I64 && as_i64() >= 0) return u64(bits_);
      return std::nullopt;
    case NumericalType::F64:
      if (type_ == NumericalType::I64) return f64(static_cast<double>(as_i64()));
      // Only U64 sources reach this line, and large values may round: 2^63+1 becomes
      // 9223372036854775808.0.
      return f64(static_cast<double>(as_u64()));
  }
  return std::nullopt;
}

// Maps the value through the monotonic mapping to the stored u64 form, which from_mapped_u64
// reverses for the same type.
uint64_t NumericalValue::to_mapped_u64() const {
  switch (type_) {
    case NumericalType::I64: return column_values::i64_to_u64(as_i64());
    case NumericalType::U64: return bits_;
    case NumericalType::F64: return column_values::f64_to_u64(as_f64());
  }
  return bits_;
}

NumericalValue NumericalValue::from_mapped_u64(NumericalType type, uint64_t mapped) {
  switch (type) {
    case NumericalType::I64: return i64(column_values::u64_to_i64(mapped));
    case NumericalType::U64: return u64(mapped);
    case NumericalType::F64: return f64(column_values::u64_to_f64(mapped));
  }
  return u64(mapped);
}

std::string NumericalValue::debug_string() const {
  switch (type_) {
    case NumericalType::I64: return "I64(" + std::to_string(as_i64()) + ")";
    case NumericalType::U64: return "U64(" + std::to_string(as_u64()) + ")";
    case NumericalType::F64: {
      char buffer[64];
      // Seventeen significant digits are enough to round-trip any double; 2^63 prints as
      // 9.2233720368547758e+18.
      std::snprintf(buffer, sizeof(buffer), "%.17g", as_f64());
      return std::string("F64(") + buffer + ")";
    }
  }
  return "";
}

// Each value can only clear a fit flag; nothing in this method sets one back, so the result
// reflects every value accepted.
void NumericalTypeInference::accept(const NumericalValue& value) {
  switch (value.type()) {
    case NumericalType::I64:
      if (value.as_i64() < 0) fits_u64_ = false;
      break;
    case NumericalType::U64:
      if (value.as_u64() >= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        fits_i64_ = false;
      }
      break;
    case NumericalType::F64:
      fits_i64_ = false;
      fits_u64_ = false;
      break;
  }
}

NumericalType NumericalTypeInference::numerical_type() const {
  // I64 is preferred over U64 and U64 over F64, so small non-negative integers give I64.
  if (fits_i64_) return NumericalType::I64;
  if (fits_u64_) return NumericalType::U64;
  return NumericalType::F64;
}

}  // namespace morvane::columnar
