/*
 * Maps column type codes to types, names and merge categories, and tells which types are stored as
 * u64 values.
 */
#include "morvane/columnar/column_type.h"

namespace morvane::columnar {

std::optional<ColumnType> column_type_from_code(uint8_t code) {
  // Codes are the enum values 0 through 7, so any code at or past NUM_COLUMN_TYPES has no type.
  if (code >= NUM_COLUMN_TYPES) return std::nullopt;
  return static_cast<ColumnType>(code);
}

std::string_view column_type_name(ColumnType type) {
  switch (type) {
    case ColumnType::I64: return "I64";
    case ColumnType::U64: return "U64";
    case ColumnType::F64: return "F64";
    case ColumnType::Bytes: return "Bytes";
    case ColumnType::Str: return "Str";
    case ColumnType::Bool: return "Bool";
    case ColumnType::IpAddr: return "IpAddr";
    case ColumnType::DateTime: return "DateTime";
  }
  // Reached only for a value outside the enumerators, such as one cast from an unchecked byte.
  return "Unknown";
}

bool is_numerical(ColumnType type) {
  return type == ColumnType::I64 || type == ColumnType::U64 || type == ColumnType::F64;
}

// Bool and DateTime count as u64-based; Bytes, Str and IpAddr do not.
bool is_u64_based(ColumnType type) {
  return is_numerical(type) || type == ColumnType::Bool || type == ColumnType::DateTime;
}

ColumnTypeCategory column_type_category(ColumnType type) {
  switch (type) {
    case ColumnType::I64:
    case ColumnType::U64:
    case ColumnType::F64: return ColumnTypeCategory::Numerical;
    case ColumnType::Bytes: return ColumnTypeCategory::Bytes;
    case ColumnType::Str: return ColumnTypeCategory::Str;
    case ColumnType::Bool: return ColumnTypeCategory::Bool;
    case ColumnType::IpAddr: return ColumnTypeCategory::IpAddr;
    case ColumnType::DateTime: return ColumnTypeCategory::DateTime;
  }
  // Out-of-range values fall back to Numerical, as column_type_name falls back to "Unknown".
  return ColumnTypeCategory::Numerical;
}

}  // namespace morvane::columnar
