/*
 * Tests the term byte layout and its order guarantees with GoogleTest. Fixed rows pin the exact
 * bytes of each encoding, and seeded random inputs check that decoding each term gives back its
 * value and that sorting terms by bytes gives the same order as sorting the values. The seed is
 * printed and traced so a failing run can be replayed. Further cases cover JSON path prefixes and
 * leaf replacement, width checks, debug text, IP text, contract-violation deaths and the
 * JsonPathWriter path encoding.
 */
#include "morvane/schema/term.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "morvane/schema/json_path_writer.h"

namespace morvane {
namespace {

using Bytes = std::vector<uint8_t>;

// Copies the value bytes into a vector so the tests can compare keys with the vector's
// lexicographic operators, which match unsigned byte order.
Bytes value_bytes(const Term& term) {
  auto bytes = term.serialized_value_bytes();
  return Bytes(bytes.begin(), bytes.end());
}

// Draws a fresh seed on each run and prints it before any assertion, so a failure found with
// random input can be reproduced by fixing the seed.
uint64_t random_seed() {
  const uint64_t seed = std::random_device{}();
  std::printf("random seed: %llu\n", static_cast<unsigned long long>(seed));
  return seed;
}

// Checks that sorting `values` by `less` and sorting their terms by bytes
// give the same sequence, with equal keys exactly for equivalent values.
template <class T, class Less, class MakeTerm>
void expect_key_order_matches(std::vector<T> values, Less less, MakeTerm make_term) {
  // After sorting, comparing only neighbours is enough: if each adjacent pair of keys is ordered
  // or equal as its values are, the whole sequence is.
  std::sort(values.begin(), values.end(), less);
  for (size_t i = 1; i < values.size(); ++i) {
    const Bytes previous = value_bytes(make_term(values[i - 1]));
    const Bytes current = value_bytes(make_term(values[i]));
    // Values the comparator treats as equivalent, such as two nanosecond counts in the same
    // truncated second, must produce identical keys, not just non-decreasing ones.
    const bool strictly_less = less(values[i - 1], values[i]);
    if (strictly_less) {
      ASSERT_LT(previous, current) << "at sorted position " << i;
    } else {
      ASSERT_EQ(previous, current) << "at sorted position " << i;
    }
  }
}

TEST(TermTest, HeaderLayout) {
  // Field 0x01020304 must appear as 01 02 03 04, followed by the U64 type code 'u' and 0x0A0B
  // right-aligned in 8 bytes.
  const Term term = Term::from_field_u64(Field(0x01020304), 0x0A0B);
  const Bytes expected = {0x01, 0x02, 0x03, 0x04, 'u', 0, 0, 0, 0, 0, 0, 0x0A, 0x0B};
  auto all = term.serialized_term();
  EXPECT_EQ(Bytes(all.begin(), all.end()), expected);
  EXPECT_EQ(term.field(), Field(0x01020304));
  EXPECT_EQ(term.typ(), Type::U64);
  EXPECT_EQ(term.len_bytes(), 8u);
  EXPECT_EQ(term.value().as_u64(), 0x0A0Bu);

  // A term made without a value has zero value bytes but still reports its type.
  const Term empty = Term::with_type_and_field(Type::Str, Field(7));
  EXPECT_EQ(empty.len_bytes(), 0u);
  EXPECT_EQ(empty.typ(), Type::Str);
}

TEST(TermTest, FixedWidthEncodings) {
  struct Row {
    const char* name;
    Term term;
    Bytes expected;
  };
  // Signed integers flip the sign bit, so -1 maps just below 0 and INT64_MIN maps to all zeros.
  // For doubles, +0.0 and 1.0 only gain the sign bit (IEEE 1.0 has high bits 0x3FF0), and -0.0 has
  // every bit inverted. Dates store whole seconds: 1.9 s becomes 1 s and -1.9 s becomes -1 s. The
  // IP row is the IPv4-mapped form, with 0xFFFF before the four IPv4 octets.
  const Row rows[] = {
      {"i64 -1",
       Term::from_field_i64(Field(0), -1),
       {0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"i64 0", Term::from_field_i64(Field(0), 0), {0x80, 0, 0, 0, 0, 0, 0, 0}},
      {"i64 1", Term::from_field_i64(Field(0), 1), {0x80, 0, 0, 0, 0, 0, 0, 1}},
      {"i64 min", Term::from_field_i64(Field(0), INT64_MIN), {0, 0, 0, 0, 0, 0, 0, 0}},
      {"f64 +0.0", Term::from_field_f64(Field(0), 0.0), {0x80, 0, 0, 0, 0, 0, 0, 0}},
      {"f64 -0.0",
       Term::from_field_f64(Field(0), -0.0),
       {0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"f64 1.0", Term::from_field_f64(Field(0), 1.0), {0xBF, 0xF0, 0, 0, 0, 0, 0, 0}},
      {"bool false", Term::from_field_bool(Field(0), false), {0, 0, 0, 0, 0, 0, 0, 0}},
      {"bool true", Term::from_field_bool(Field(0), true), {0, 0, 0, 0, 0, 0, 0, 1}},
      {"date 1.9s",
       Term::from_field_date(Field(0), DateTime::from_timestamp_nanos(1'900'000'000)),
       {0x80, 0, 0, 0, 0x3B, 0x9A, 0xCA, 0x00}},
      {"date -1.9s",
       Term::from_field_date(Field(0), DateTime::from_timestamp_nanos(-1'900'000'000)),
       {0x7F, 0xFF, 0xFF, 0xFF, 0xC4, 0x65, 0x36, 0x00}},
      {"ip ::ffff:1.2.3.4",
       Term::from_field_ip_addr(Field(0), Ipv6Addr::from_ipv4(1, 2, 3, 4)),
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 1, 2, 3, 4}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(value_bytes(row.term), row.expected);
  }
}

TEST(TermTest, DatesHoldWholeSecondsTruncatedTowardsZero) {
  auto date_term = [](int64_t nanos) {
    return Term::from_field_date(Field(1), DateTime::from_timestamp_nanos(nanos));
  };
  // Truncation is towards zero, not floor: 1.9 s and 1.1 s both become 1 s, -1.9 s joins -1.0 s,
  // and -2.0 s stays separate.
  EXPECT_EQ(date_term(1'900'000'000), date_term(1'100'000'000));
  EXPECT_EQ(date_term(-1'900'000'000), date_term(-1'000'000'000));
  EXPECT_NE(date_term(-1'900'000'000), date_term(-2'000'000'000));
  // The decoded date is the truncated second, so the sub-second part cannot be recovered from the
  // term.
  EXPECT_EQ(date_term(-1'900'000'000).value().as_date(), DateTime::from_timestamp_secs(-1));
}

TEST(TermTest, I64KeysSortAsValues) {
  const uint64_t seed = random_seed();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937_64 rng(seed);
  std::vector<int64_t> values = {INT64_MIN, INT64_MIN + 1, -256,          -1,       0,
                                 1,         255,           INT64_MAX - 1, INT64_MAX};
  for (int i = 0; i < 2000; ++i) {
    const int64_t v = static_cast<int64_t>(rng());
    values.push_back(v);
    // An arithmetic shift by 0 to 63 bits shrinks a random value towards 0 or -1 while keeping its
    // sign, covering small magnitudes of both signs.
    values.push_back(v >> (rng() % 64));  // small magnitudes too
  }
  // Each value must decode back exactly before the order is checked.
  for (int64_t v : values) ASSERT_EQ(Term::from_field_i64(Field(0), v).value().as_i64(), v);
  expect_key_order_matches(values, std::less<int64_t>(),
                           [](int64_t v) { return Term::from_field_i64(Field(0), v); });
}

// IEEE-754 total order, written independently of the key mapping: numbers by
// value with -0.0 below +0.0; NaNs with the sign bit clear above everything,
// those with it set below everything, each group ordered by payload.
bool total_less(double a, double b) {
  // Rank -1 for NaNs with the sign bit set, 1 for those without it, 0 for every number, so NaNs
  // fall below or above all numbers.
  auto rank = [](double x) { return std::isnan(x) ? (std::signbit(x) ? -1 : 1) : 0; };
  if (rank(a) != rank(b)) return rank(a) < rank(b);
  if (rank(a) == 0) {
    // 0.0 == -0.0 compares equal, so the sign bit decides between them; other equal numbers are
    // equivalent and must share a key.
    if (a != b) return a < b;
    return std::signbit(a) && !std::signbit(b);
  }
  // With the sign cleared, NaNs of one sign share an all-ones exponent, so comparing the remaining
  // bits orders them by payload.
  const uint64_t magnitude_a = std::bit_cast<uint64_t>(a) & ~(uint64_t{1} << 63);
  const uint64_t magnitude_b = std::bit_cast<uint64_t>(b) & ~(uint64_t{1} << 63);
  // Among negative NaNs a larger magnitude sorts lower, mirroring how negative numbers order.
  return std::signbit(a) ? magnitude_a > magnitude_b : magnitude_a < magnitude_b;
}

TEST(TermTest, F64KeysSortInTotalOrder) {
  const uint64_t seed = random_seed();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937_64 rng(seed);
  using L = std::numeric_limits<double>;
  std::vector<double> values = {-L::infinity(),
                                -L::max(),
                                -1.0,
                                -L::min(),
                                -L::denorm_min(),
                                -0.0,
                                0.0,
                                L::denorm_min(),
                                L::min(),
                                1.0,
                                L::max(),
                                L::infinity(),
                                L::quiet_NaN(),
                                -L::quiet_NaN(),
                                std::nextafter(1.0, 2.0),
                                std::nextafter(-0.0, -1.0)};
  // Three kinds of input per round: arbitrary bit patterns, ordinary values in a narrow range, and
  // patterns with the exponent bits cleared, which are subnormals or signed zeros.
  std::uniform_real_distribution<double> uniform(-1e6, 1e6);
  for (int i = 0; i < 2000; ++i) {
    values.push_back(
        std::bit_cast<double>(rng()));  // any bit pattern: NaNs, subnormals, infinities
    values.push_back(uniform(rng));
    values.push_back(std::bit_cast<double>(rng() & 0x800F'FFFF'FFFF'FFFFull));  // subnormals
  }
  for (double v : values) {
    const double decoded = *Term::from_field_f64(Field(0), v).value().as_f64();
    // Compares bits, not values, so NaN payloads and the sign of zero must survive the round trip;
    // comparing as doubles would fail on every NaN.
    ASSERT_EQ(std::bit_cast<uint64_t>(decoded), std::bit_cast<uint64_t>(v));
  }
  expect_key_order_matches(values, total_less,
                           [](double v) { return Term::from_field_f64(Field(0), v); });

  auto key = [](double v) { return value_bytes(Term::from_field_f64(Field(0), v)); };
  EXPECT_LT(key(-1.0), key(-0.0));
  EXPECT_LT(key(-0.0), key(0.0));
  EXPECT_LT(key(0.0), key(1.0));
  // Positive NaN keys sort above infinity, as the total order requires.
  EXPECT_LT(key(L::infinity()), key(L::quiet_NaN()));
}

TEST(TermTest, DateKeysSortAsTruncatedSeconds) {
  const uint64_t seed = random_seed();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937_64 rng(seed);
  std::vector<int64_t> nanos = {
      INT64_MIN, INT64_MAX, -1'999'999'999, -1'000'000'000, -999'999'999, -1,
      0,         1,         999'999'999,    1'000'000'000};
  for (int i = 0; i < 2000; ++i) {
    nanos.push_back(static_cast<int64_t>(rng()));
    // Values within about five seconds of zero on both sides exercise truncation across the sign
    // change, where towards-zero and floor differ.
    nanos.push_back(static_cast<int64_t>(rng() % 10'000'000'000ull) - 5'000'000'000);
  }
  auto truncated_seconds = [](int64_t n) { return n / 1'000'000'000; };  // C++ division truncates
  // The comparator sees only truncated seconds, so nanosecond counts in the same second are
  // equivalent and must share one key.
  expect_key_order_matches(
      nanos, [&](int64_t a, int64_t b) { return truncated_seconds(a) < truncated_seconds(b); },
      [](int64_t n) { return Term::from_field_date(Field(0), DateTime::from_timestamp_nanos(n)); });
}

TEST(TermTest, IpKeysSortAsAddresses) {
  const uint64_t seed = random_seed();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937_64 rng(seed);
  std::vector<Ipv6Addr> addrs = {Ipv6Addr(), Ipv6Addr::from_ipv4(0, 0, 0, 1),
                                 Ipv6Addr::from_ipv4(255, 0, 0, 0)};
  // Builds a random 128-bit address from two 64-bit draws, high half first.
  for (int i = 0; i < 500; ++i) addrs.push_back(Ipv6Addr::from_u128(u128{rng()} << 64 | rng()));
  for (const Ipv6Addr& addr : addrs)
    ASSERT_EQ(Term::from_field_ip_addr(Field(0), addr).value().as_ip_addr(), addr);
  expect_key_order_matches(
      addrs, [](const Ipv6Addr& a, const Ipv6Addr& b) { return a.to_u128() < b.to_u128(); },
      [](const Ipv6Addr& a) { return Term::from_field_ip_addr(Field(0), a); });
}

TEST(TermTest, JsonTermLayout) {
  // Without expand-dots the text "a.b" is still split into two keys at the unescaped dot.
  Term term = Term::from_field_json_path(Field(2), "a.b", /*expand_dots=*/false);
  const size_t prefix_len = term.len_bytes();
  term.append_type_and_fast_value(int64_t{5});
  // The path keys are joined by 0x01 and closed by 0x00; the leaf's type code follows at offset 4,
  // 'i' for I64.
  const Bytes expected_prefix = {'a', 0x01, 'b', 0x00};
  Bytes value = value_bytes(term);
  EXPECT_EQ(Bytes(value.begin(), value.begin() + 4), expected_prefix);
  EXPECT_EQ(value[4], 'i');
  auto json = term.value().as_json();
  ASSERT_TRUE(json);
  EXPECT_EQ(json->first,
            "a\x01"
            "b");
  EXPECT_EQ(json->second.as_i64(), 5);

  // Replacing the leaf keeps the path: the indexer reuses one buffer.
  term.truncate_value_bytes(prefix_len);
  term.append_type_and_str("tok");
  EXPECT_EQ(term.value().as_json()->second.as_str(), "tok");

  // A dotted key equals nested keys only with expand-dots.
  EXPECT_NE(Term::from_field_json_path(Field(2), "a\\.b", false),
            Term::from_field_json_path(Field(2), "a.b", false));
  // An escaped dot keeps "a.b" as one key: 3 bytes plus the end byte.
  EXPECT_EQ(Term::from_field_json_path(Field(2), "a\\.b", false).serialized_value_bytes().size(),
            4u);
  JsonPathWriter writer = JsonPathWriter::with_expand_dots(true);
  // With expand-dots, pushing "a.b" as one key still splits it, giving the same bytes as the
  // unescaped text path.
  writer.push("a.b");
  Term expanded = Term::with_type_and_field(Type::Json, Field(2));
  expanded.append_json_path(writer.as_str());
  EXPECT_EQ(expanded, Term::from_field_json_path(Field(2), "a.b", false));

  Term big = Term::from_field_json_path(Field(2), "n", false);
  // The argument is uint64_t, so the U64 branch is chosen even though the value does not fit in
  // int64_t.
  big.append_type_and_fast_value(uint64_t{1} << 63);
  EXPECT_EQ(big.value().as_json()->second.typ(), Type::U64);
}

TEST(TermTest, ValuesOfTheWrongWidthAreUndecodable) {
  Term term = Term::with_type_and_field(Type::U64, Field(0));
  const uint8_t seven[7] = {1, 2, 3, 4, 5, 6, 7};
  // Seven value bytes under a U64 type code fail the 8-byte width check.
  term.append_bytes(std::span<const uint8_t>(seven, 7));
  EXPECT_FALSE(term.value().as_u64());
  // The bytes are the same, but as_i64 fails earlier on the type check.
  EXPECT_FALSE(term.value().as_i64()) << "type mismatch";
  EXPECT_EQ(term.debug_string(), "Term(field=0, type=U64, <undecodable value>)");
}

TEST(TermTest, DebugText) {
  Term json = Term::from_field_json_path(Field(4), "attrs.color", false);
  json.append_type_and_str("red");
  Term json_float = Term::from_field_json_path(Field(4), "x", false);
  json_float.append_type_and_fast_value(2.5);
  const uint8_t raw[3] = {1, 2, 255};
  struct Row {
    Term term;
    const char* expected;
  };
  const Row rows[] = {
      {Term::from_field_text(Field(1), "he said \"hi\""),
       R"(Term(field=1, type=Str, "he said \"hi\""))"},
      {Term::from_field_u64(Field(2), 42), "Term(field=2, type=U64, 42)"},
      {Term::from_field_i64(Field(3), -7), "Term(field=3, type=I64, -7)"},
      {Term::from_field_f64(Field(3), 1.0), "Term(field=3, type=F64, 1.0)"},
      {Term::from_field_f64(Field(3), -0.25), "Term(field=3, type=F64, -0.25)"},
      {Term::from_field_f64(Field(3), std::numeric_limits<double>::quiet_NaN()),
       "Term(field=3, type=F64, NaN)"},
      {Term::from_field_bool(Field(0), true), "Term(field=0, type=Bool, true)"},
      {Term::from_field_date(Field(0), DateTime::from_timestamp_secs(86'400)),
       "Term(field=0, type=Date, 1970-01-02T00:00:00Z)"},
      {Term::from_field_facet(Field(5), Facet::from_text("/a/b").value()),
       "Term(field=5, type=Facet, /a/b)"},
      {Term::from_field_bytes(Field(6), std::span<const uint8_t>(raw, 3)),
       "Term(field=6, type=Bytes, [1, 2, 255])"},
      {Term::from_field_ip_addr(Field(7), Ipv6Addr::from_ipv4(10, 0, 0, 1)),
       "Term(field=7, type=IpAddr, ::ffff:10.0.0.1)"},
      {json, R"(Term(field=4, type=Json, path=attrs.color, type=Str, "red"))"},
      {json_float, "Term(field=4, type=Json, path=x, type=F64, 2.5)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.expected);
    EXPECT_EQ(row.term.debug_string(), row.expected);
  }
}

TEST(TermTest, IpAddressText) {
  struct Row {
    std::array<uint8_t, 16> octets;
    const char* expected;
  };
  // The longest run of zero groups becomes "::"; a lone zero group outside that run stays "0", as
  // in 2001:db8:0:1::1, and with no run of two or more nothing is compressed.
  const Row rows[] = {
      {{}, "::"},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, "::1"},
      {{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, "2001:db8::1"},
      {{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1}, "2001:db8:0:1::1"},
      {{0x20, 0x01, 0x0d, 0xb8, 0, 1, 0, 0, 0, 1, 0, 1, 0, 1, 0, 1}, "2001:db8:1:0:1:1:1:1"},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 192, 168, 0, 1}, "::ffff:192.168.0.1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.expected);
    EXPECT_EQ(Ipv6Addr(row.octets).to_string(), row.expected);
  }
}

TEST(TermDeathTest, ContractViolationsStop) {
  // A NUL inside the path would let as_json split the term too early, so append_json_path stops
  // the process instead.
  EXPECT_DEATH(
      {
        Term term = Term::with_type_and_field(Type::Json, Field(0));
        term.append_json_path(std::string_view("a\0b", 3));
      },
      "assertion failed: !bytes.contains\\(&JSON_END_OF_PATH\\)");
  // wrap accepts the bytes because it checks only the length; 'X' fails later when typ() decodes
  // the code byte.
  EXPECT_DEATH((void)Term::wrap(Bytes{0, 0, 0, 0, 'X'}).typ(), "The term has an invalid type code");
}

TEST(JsonPathWriterTest, PushPopAndExpandDots) {
  JsonPathWriter writer;
  writer.push("a");
  // Without expand-dots a pushed key is kept whole, dots included.
  writer.push("b.c");
  EXPECT_EQ(writer.as_str(),
            "a\x01"
            "b.c");
  writer.pop();
  EXPECT_EQ(writer.as_str(), "a");
  writer.set_expand_dots(true);
  writer.push("b.c");
  EXPECT_EQ(writer.as_str(),
            "a\x01"
            "b\x01"
            "c");
  // set_end appends the 0x00 end byte, making the string 6 bytes with the NUL included.
  writer.set_end();
  EXPECT_EQ(writer.as_str(), std::string_view("a\x01"
                                              "b\x01"
                                              "c\0",
                                              6));
  // Popping after set_end removes the last key together with its end byte, leaving only "a".
  writer.pop();
  EXPECT_EQ(writer.as_str(), "a") << "leaving a key also drops the end byte";
  writer.pop();
  writer.pop();
  EXPECT_TRUE(writer.is_empty());

  // An empty first key still gets a separator before the second.
  writer.push("");
  // The separator goes before every key after the first, even when the first key is empty.
  writer.push("x");
  EXPECT_EQ(writer.as_str(), "\x01x");
}

TEST(JsonPathWriterTest, SplitsTextPaths) {
  struct Row {
    const char* text;
    std::vector<std::string> keys;
  };
  // A backslash escapes the next dot or backslash; a trailing lone backslash is kept as is; empty
  // text and "a..b" produce empty keys.
  const Row rows[] = {
      {"", {""}},
      {"a", {"a"}},
      {"a.b.c", {"a", "b", "c"}},
      {"a\\.b.c", {"a.b", "c"}},
      {"a..b", {"a", "", "b"}},
      {"a\\\\.b", {"a\\", "b"}},
      {"a\\", {"a\\"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(split_json_path(row.text), row.keys);
  }
  EXPECT_EQ(encode_json_path("a\\.b.c", false),
            "a.b\x01"
            "c");
  // With expand-dots even an escaped dot splits the key, so "a.b" becomes the two keys a and b.
  EXPECT_EQ(encode_json_path("a\\.b.c", true),
            "a\x01"
            "b\x01"
            "c");
}

}  // namespace
}  // namespace morvane
