// ColumnType: the type of one column of a columnar file, stored as a one-byte
// code in the column's key; ColumnTypeCategory groups the types whose columns
// are merged into one column.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace morvane::columnar {

enum class ColumnType : uint8_t {
  I64 = 0,
  U64 = 1,
  F64 = 2,
  Bytes = 3,
  Str = 4,
  Bool = 5,
  IpAddr = 6,
  DateTime = 7,
};

inline constexpr uint8_t NUM_COLUMN_TYPES = 8;

inline constexpr uint8_t column_type_code(ColumnType type) { return static_cast<uint8_t>(type); }

// The type of a stored code; nothing for a code above 7.
std::optional<ColumnType> column_type_from_code(uint8_t code);

// "I64", "U64", "F64", "Bytes", "Str", "Bool", "IpAddr", "DateTime".
std::string_view column_type_name(ColumnType type);

// Columns of I64, U64, F64, Bool and DateTime hold u64 values (through an
// order-preserving mapping); Bytes and Str hold ordinals into a dictionary.
bool is_u64_based(ColumnType type);
bool is_numerical(ColumnType type);

// Ordered as the merge groups columns: numerical, bytes, str, bool, ip
// address, date-time.
enum class ColumnTypeCategory : uint8_t {
  Numerical = 0,
  Bytes = 1,
  Str = 2,
  Bool = 3,
  IpAddr = 4,
  DateTime = 5,
};

ColumnTypeCategory column_type_category(ColumnType type);

}  // namespace morvane::columnar
