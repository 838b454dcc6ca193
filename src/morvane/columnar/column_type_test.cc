/*
 * Tests column type codes, names and categories, numerical type inference, coercion between
 * numerical types, the order-preserving u64 mapping and debug strings.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "morvane/columnar/column_type.h"
#include "morvane/columnar/numerical_value.h"

namespace morvane::columnar {
namespace {

TEST(ColumnTypeTest, CodesNamesAndCategories) {
  struct Row {
    uint8_t code;
    ColumnType type;
    const char* name;
    ColumnTypeCategory category;
  };
  // Each code from 0 to 7 is checked in both directions, so each row pins the stored byte of its
  // type.
  const std::vector<Row> rows = {
      {0, ColumnType::I64, "I64", ColumnTypeCategory::Numerical},
      {1, ColumnType::U64, "U64", ColumnTypeCategory::Numerical},
      {2, ColumnType::F64, "F64", ColumnTypeCategory::Numerical},
      {3, ColumnType::Bytes, "Bytes", ColumnTypeCategory::Bytes},
      {4, ColumnType::Str, "Str", ColumnTypeCategory::Str},
      {5, ColumnType::Bool, "Bool", ColumnTypeCategory::Bool},
      {6, ColumnType::IpAddr, "IpAddr", ColumnTypeCategory::IpAddr},
      {7, ColumnType::DateTime, "DateTime", ColumnTypeCategory::DateTime},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(column_type_code(row.type), row.code);
    EXPECT_EQ(column_type_from_code(row.code), row.type);
    EXPECT_EQ(column_type_name(row.type), row.name);
    EXPECT_EQ(column_type_category(row.type), row.category);
  }
  // Codes just past the last type and at the top of the byte range both give no type.
  EXPECT_EQ(column_type_from_code(8), std::nullopt);
  EXPECT_EQ(column_type_from_code(255), std::nullopt);
  // The category order is checked because merging groups columns in this order.
  EXPECT_LT(ColumnTypeCategory::Numerical, ColumnTypeCategory::Bytes);
  EXPECT_LT(ColumnTypeCategory::IpAddr, ColumnTypeCategory::DateTime);
}

TEST(NumericalTypeInferenceTest, ChoosesTheNarrowestTypeHoldingEveryValue) {
  constexpr uint64_t I64_MAX = std::numeric_limits<int64_t>::max();
  struct Row {
    const char* name;
    std::vector<NumericalValue> values;
    NumericalType expected;
  };
  // Inference stays at I64 unless a value demands more. No values at all still gives I64. An
  // unsigned value of exactly i64 max already gives U64, while one just below stays I64. Such an
  // unsigned next to a negative signed value gives F64, and any float gives F64.
  const std::vector<Row> rows = {
      {"no value", {}, NumericalType::I64},
      {"small unsigned", {NumericalValue::u64(3)}, NumericalType::I64},
      {"negative and positive", {NumericalValue::i64(-1), NumericalValue::i64(5)}, NumericalType::I64},
      {"unsigned just below i64 max", {NumericalValue::u64(I64_MAX - 1)}, NumericalType::I64},
      {"unsigned equal to i64 max", {NumericalValue::u64(I64_MAX)}, NumericalType::U64},
      {"huge unsigned and non-negative signed",
       {NumericalValue::u64(UINT64_MAX), NumericalValue::i64(0)}, NumericalType::U64},
      {"huge unsigned and negative", {NumericalValue::u64(I64_MAX), NumericalValue::i64(-1)},
       NumericalType::F64},
      {"a float among integers",
       {NumericalValue::i64(-1), NumericalValue::i64(5), NumericalValue::f64(2.5)}, NumericalType::F64},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    NumericalTypeInference inference;
    for (const NumericalValue& value : row.values) inference.accept(value);
    EXPECT_EQ(inference.numerical_type(), row.expected);
  }
}

TEST(NumericalValueTest, CoercionKeepsIntegersExactAndRefusesWhatDoesNotFit) {
  // Coercion succeeds only when the value is exact in the target type. A negative into U64 and u64
  // max into I64 are refused, and even 1.0 is not coerced to I64. 2^60 is exact as a double.
  EXPECT_EQ(NumericalValue::u64(7).coerce(NumericalType::I64), NumericalValue::i64(7));
  EXPECT_EQ(NumericalValue::i64(7).coerce(NumericalType::U64), NumericalValue::u64(7));
  EXPECT_EQ(NumericalValue::i64(-7).coerce(NumericalType::U64), std::nullopt);
  EXPECT_EQ(NumericalValue::u64(UINT64_MAX).coerce(NumericalType::I64), std::nullopt);
  EXPECT_EQ(NumericalValue::f64(1.0).coerce(NumericalType::I64), std::nullopt);
  EXPECT_EQ(NumericalValue::i64(-3).coerce(NumericalType::F64), NumericalValue::f64(-3.0));
  EXPECT_EQ(NumericalValue::u64(1ULL << 60).coerce(NumericalType::F64),
            NumericalValue::f64(1152921504606846976.0));
}

TEST(NumericalValueTest, MappedU64PreservesOrderWithinEachType) {
  const std::vector<NumericalValue> i64s = {
      NumericalValue::i64(std::numeric_limits<int64_t>::min()), NumericalValue::i64(-1),
      NumericalValue::i64(0), NumericalValue::i64(std::numeric_limits<int64_t>::max())};
  const std::vector<NumericalValue> f64s = {
      NumericalValue::f64(-std::numeric_limits<double>::infinity()), NumericalValue::f64(-2.5),
      NumericalValue::f64(-0.0), NumericalValue::f64(0.0), NumericalValue::f64(1e300)};
  // Each list is ascending, so each mapped value must be strictly greater than the one before it
  // and must map back unchanged; -0.0 is expected to map below 0.0.
  for (const auto* list : {&i64s, &f64s}) {
    for (size_t i = 0; i < list->size(); ++i) {
      const NumericalValue& value = (*list)[i];
      SCOPED_TRACE(value.debug_string());
      EXPECT_EQ(NumericalValue::from_mapped_u64(value.type(), value.to_mapped_u64()), value);
      if (i > 0) {
        EXPECT_LT((*list)[i - 1].to_mapped_u64(), value.to_mapped_u64());
      }
    }
  }
  // The signed mapping flips the sign bit: -1 becomes 0x7FFF...FFFF and 0 becomes 0x8000...0000,
  // so every negative maps below every non-negative.
  EXPECT_EQ(NumericalValue::i64(-1).to_mapped_u64(), 0x7FFFFFFFFFFFFFFFULL);
  EXPECT_EQ(NumericalValue::i64(0).to_mapped_u64(), 0x8000000000000000ULL);
}

TEST(NumericalValueTest, DebugStringNamesTypeAndValue) {
  // The format is the type name followed by the value in parentheses.
  EXPECT_EQ(NumericalValue::i64(-3).debug_string(), "I64(-3)");
  EXPECT_EQ(NumericalValue::u64(7).debug_string(), "U64(7)");
  EXPECT_EQ(NumericalValue::f64(2.5).debug_string(), "F64(2.5)");
}

}  // namespace
}  // namespace morvane::columnar
