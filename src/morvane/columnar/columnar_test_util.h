// Helpers shared by the columnar tests: writing a columnar to memory and
// reading every value of a column back as text, row by row.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "morvane/columnar/columnar_reader.h"
#include "morvane/columnar/columnar_writer.h"
#include "morvane/columnar/dynamic_column.h"
#include "morvane/columnar/numerical_value.h"

namespace morvane::columnar::testing {

using Rows = std::vector<std::vector<std::string>>;

// A failed serialize is flagged without stopping the test, and whatever bytes were written are
// still returned.
inline std::vector<uint8_t> serialize_to_bytes(
    const ColumnarWriter& writer, RowId num_rows,
    std::optional<std::span<const RowId>> old_to_new = std::nullopt) {
  std::vector<uint8_t> bytes;
  VecWriter out(bytes);
  const IoResult written = writer.serialize(num_rows, old_to_new, out);
  EXPECT_TRUE(written.has_value());
  return bytes;
}

inline Result<ColumnarReader, IoError> open_bytes(const std::vector<uint8_t>& bytes) {
  return ColumnarReader::open(FileSlice(OwnedBytes::from_vector(bytes)));
}

// The high 64 bits, then the low 64 bits, each as 16 zero-padded lowercase hex digits; 32
// characters plus the terminator fit the buffer, and 1 prints as 31 zeros followed by "1".
inline std::string u128_text(u128 value) {
  char buffer[40];
  std::snprintf(buffer, sizeof(buffer), "%016llx%016llx",
                static_cast<unsigned long long>(value >> 64), static_cast<unsigned long long>(value));
  return buffer;
}

// Text of one value, the same for every way it can be recorded.
template <class T>
std::string value_text(const T& value) {
  // Chosen at compile time from the column's value type; the last branch covers the datetime
  // values through into_timestamp_nanos, and each branch must agree with Value::expected_text.
  if constexpr (std::is_same_v<T, int64_t>) {
    return NumericalValue::i64(value).debug_string();
  } else if constexpr (std::is_same_v<T, uint64_t>) {
    return NumericalValue::u64(value).debug_string();
  } else if constexpr (std::is_same_v<T, double>) {
    return NumericalValue::f64(value).debug_string();
  } else if constexpr (std::is_same_v<T, bool>) {
    return value ? "true" : "false";
  } else if constexpr (std::is_same_v<T, u128>) {
    return u128_text(value);
  } else {
    return std::to_string(value.into_timestamp_nanos()) + "ns";
  }
}

// Every value of every row of `column`, as text; dictionary values through
// their dictionary. Read errors fail the test.
inline Rows read_rows(const DynamicColumn& column, RowId num_rows) {
  Rows rows(num_rows);
  std::visit(
      [&](const auto& typed) {
        using C = std::decay_t<decltype(typed)>;
        // Dictionary columns store term ordinals, so each row's ordinals are read and then looked
        // up in the column's own dictionary.
        if constexpr (std::is_same_v<C, BytesColumn> || std::is_same_v<C, StrColumn>) {
          std::vector<uint64_t> ords;
          for (RowId row = 0; row < num_rows; ++row) {
            ords.clear();
            typed.term_ords(row, ords);
            for (const uint64_t ord : ords) {
              std::vector<uint8_t> term;
              const Result<bool, IoError> found = typed.dictionary().ord_to_term(ord, term);
              // A missing term fails the test, but a string is still pushed for it, so the row
              // keeps its value count.
              EXPECT_TRUE(found.has_value() && *found);
              rows[row].emplace_back(term.begin(), term.end());
            }
          }
        } else {
          using T = std::decay_t<decltype(typed.values().get_val(0))>;
          std::vector<T> values;
          for (RowId row = 0; row < num_rows; ++row) {
            values.clear();
            typed.values_for_doc(row, values);
            for (const T& value : values) rows[row].push_back(value_text(value));
          }
        }
      },
      column.get());
  return rows;
}

// If the column cannot be opened, the result has no rows at all, so it differs from the expected
// rows of any num_rows above zero.
inline Rows read_rows(const DynamicColumnHandle& handle, RowId num_rows) {
  Result<DynamicColumn, IoError> column = handle.open();
  EXPECT_TRUE(column.has_value());
  if (!column) return {};
  return read_rows(*column, num_rows);
}

}  // namespace morvane::columnar::testing
