/*
 * Checks how append_json_fast_value types each leaf kind after a JSON path, and that refused kinds
 * leave the term untouched.
 */
#include "morvane/schema/document/json_term.h"

#include <gtest/gtest.h>

namespace morvane {
namespace {

// Builds a term for field 1 with JSON path "a", and fails the test if the leaf gives no term.
Term leaf_term(const ReferenceValueLeaf& leaf) {
  Term term = Term::from_field_json_path(Field(1), "a", false);
  EXPECT_TRUE(append_json_fast_value(term, leaf));
  return term;
}

TEST(JsonTermTest, TypesLeaves) {
  EXPECT_EQ(leaf_term(ReferenceValueLeaf::u64(5)), leaf_term(ReferenceValueLeaf::i64(5)))
      << "unsigned and signed 5 give the same term";
  // 2^63 is the first unsigned value above INT64_MAX, so it keeps the U64 type, while INT64_MAX
  // itself still maps to I64.
  EXPECT_EQ(leaf_term(ReferenceValueLeaf::u64(uint64_t{1} << 63)).value().as_json()->second.typ(),
            Type::U64);
  EXPECT_EQ(leaf_term(ReferenceValueLeaf::u64(INT64_MAX)).value().as_json()->second.typ(),
            Type::I64);
  EXPECT_EQ(leaf_term(ReferenceValueLeaf::f64(1.5)).value().as_json()->second.as_f64(), 1.5);
  EXPECT_EQ(leaf_term(ReferenceValueLeaf::boolean(true)).value().as_json()->second.as_bool(), true);
  // 1,900,000,000 ns is 1.9 s, which the term truncates to 1 whole second.
  EXPECT_EQ(leaf_term(ReferenceValueLeaf::date(DateTime::from_timestamp_nanos(1'900'000'000)))
                .value()
                .as_json()
                ->second.as_date(),
            DateTime::from_timestamp_secs(1));

  const uint8_t raw[1] = {1};
  for (const ReferenceValueLeaf& leaf :
       {ReferenceValueLeaf(), ReferenceValueLeaf::str("x"), ReferenceValueLeaf::facet("a"),
        ReferenceValueLeaf::bytes(std::span<const uint8_t>(raw, 1)),
        ReferenceValueLeaf::ip_addr(Ipv6Addr())}) {
    Term term = Term::from_field_json_path(Field(1), "a", false);
    // Comparing lengths shows that a refused leaf appends no bytes at all.
    const size_t before = term.len_bytes();
    EXPECT_FALSE(append_json_fast_value(term, leaf));
    EXPECT_EQ(term.len_bytes(), before);
  }
}

}  // namespace
}  // namespace morvane
