// The cursors and conversions under the automaton and range weights,
// against plain models: BitSetDocSet walked by random advances, seeks and
// counts next to a std::set; JSON number bounds converted to each column
// type at the edges of the types' ranges; the prefix end of key bytes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <set>
#include <vector>

#include "morvane/common/bit_set.h"
#include "morvane/query/automaton_weight.h"
#include "morvane/query/bit_set_doc_set.h"
#include "morvane/query/query_test_support.h"
#include "morvane/query/fast_field_range_weight.h"
#include "morvane/query/range_query.h"
#include "morvane/schema/numeric_mapping.h"

namespace morvane::query {
namespace {

// Checks BitSetDocSet against a std::set built from the same random bits. Each step seeks or
// advances both and compares the landed document, until the model runs out.
TEST(BitSetDocSetTest, WalksLikeASortedSet) {
  constexpr uint64_t SEED = 0x5eed0b17;
  testing::print_seed(SEED);
  std::mt19937_64 rng(SEED);
  for (int round = 0; round < testing::test_rounds(200); ++round) {
    // At least one document, so the bitset is never zero-sized.
    const uint32_t max_doc = 1 + static_cast<uint32_t>(rng() % 700);
    // Each bit is set with probability density/64, from 1/64 to 60/64, which gives both sparse and
    // dense words.
    const uint32_t density = 1 + static_cast<uint32_t>(rng() % 60);
    BitSet bits = BitSet::with_max_value(max_doc);
    std::set<DocId> model;
    for (DocId d = 0; d < max_doc; ++d) {
      if (rng() % 64 < density) {
        bits.insert(d);
        model.insert(d);
      }
    }
    SCOPED_TRACE("round " + std::to_string(round) + " max_doc " + std::to_string(max_doc));
    BitSetDocSet docs(std::move(bits));
    // size_hint must equal the number of set bits, not max_doc.
    EXPECT_EQ(docs.size_hint(), model.size());
    // A fresh cursor already stands on its first document, or on END_DOC when no bit is set.
    DocId expected = model.empty() ? END_DOC : *model.begin();
    ASSERT_EQ(docs.doc(), expected);
    while (expected != END_DOC) {
      // One step in four seeks; the others advance.
      const int op = static_cast<int>(rng() % 4);
      if (op == 0) {
        // Seek up to two words ahead (possibly past the end).
        const DocId target = expected + static_cast<DocId>(rng() % 150);
        // lower_bound gives the first member at or after the target, as seek does. A target equal
        // to the current document leaves the cursor in place.
        auto it = model.lower_bound(target);
        expected = it == model.end() ? END_DOC : *it;
        ASSERT_EQ(docs.seek(target), expected) << "seek " << target;
      } else {
        // upper_bound gives the first member strictly after the current one, as advance does.
        auto it = model.upper_bound(expected);
        expected = it == model.end() ? END_DOC : *it;
        ASSERT_EQ(docs.advance(), expected);
      }
      ASSERT_EQ(docs.doc(), expected);
    }
    // Advancing an exhausted cursor keeps returning END_DOC.
    EXPECT_EQ(docs.advance(), END_DOC);
  }
}

// Counts from a cursor placed by seek at a random start, with and without deleted documents,
// against sums over the model of the members at or after start.
TEST(BitSetDocSetTest, CountsFromTheCurrentDocument) {
  constexpr uint64_t SEED = 0xc0ffee;
  testing::print_seed(SEED);
  std::mt19937_64 rng(SEED);
  for (int round = 0; round < testing::test_rounds(100); ++round) {
    const uint32_t max_doc = 1 + static_cast<uint32_t>(rng() % 500);
    BitSet bits = BitSet::with_max_value(max_doc);
    std::set<DocId> model;
    for (DocId d = 0; d < max_doc; ++d) {
      if (rng() % 3 == 0) {
        bits.insert(d);
        model.insert(d);
      }
    }
    const ReadOnlyBitSet alive = testing::random_alive(rng, max_doc, 0.75);
    // start ranges over 0 to max_doc. When start equals max_doc the seek goes past the end, and
    // both counts must then be 0.
    const DocId start = static_cast<DocId>(rng() % (max_doc + 1));
    uint32_t want_alive = 0, want_all = 0;
    for (DocId d : model) {
      if (d < start) continue;
      ++want_all;
      want_alive += alive.contains(d) ? 1 : 0;
    }
    SCOPED_TRACE("round " + std::to_string(round));
    // a takes a copy of the bits so that b can be built from the same set afterwards.
    BitSetDocSet a(bits);
    a.seek(start);
    EXPECT_EQ(a.count(alive), want_alive);
    // count consumes the cursor, leaving it on END_DOC.
    EXPECT_EQ(a.doc(), END_DOC);
    BitSetDocSet b(std::move(bits));
    b.seek(start);
    EXPECT_EQ(b.count_including_deleted(), want_all);
  }
}

// Rows cover a plain increment, the cut of trailing 0xFF bytes, and a zero byte, which is simply
// incremented to 0x01.
TEST(PrefixEndTest, Table) {
  struct Row {
    const char* name;
    std::vector<uint8_t> prefix;
    std::optional<std::vector<uint8_t>> end;
  };
  const std::vector<Row> rows = {
      {"empty", {}, std::nullopt},
      {"plain", {'a', 'b'}, std::vector<uint8_t>{'a', 'c'}},
      {"trailing 0xFF dropped", {'a', 0xFF, 0xFF}, std::vector<uint8_t>{'b'}},
      {"all 0xFF", {0xFF, 0xFF}, std::nullopt},
      {"zero byte", {'p', 0x00}, std::vector<uint8_t>{'p', 0x01}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(prefix_end(row.prefix), row.end);
  }
}

// A leaf value of a JSON term: type code and 8 big-endian bytes.
struct Leaf {
  // The leaf owns the bytes that view() points into, so a Leaf must outlive its views.
  std::vector<uint8_t> bytes;
  ValueBytes view() const { return ValueBytes(bytes); }
};
// Encodes a leaf as its type code followed by the mapped value, most significant byte first. For
// example, leaf(U64, 1) is the code, then seven zero bytes, then 0x01.
Leaf leaf(Type type, uint64_t mapped) {
  Leaf l{{type_code(type)}};
  for (int i = 7; i >= 0; --i) l.bytes.push_back(static_cast<uint8_t>(mapped >> (8 * i)));
  return l;
}
Leaf u(uint64_t v) { return leaf(Type::U64, v); }
// i and f store mapped values, as the columns do, so the expected pairs below are compared as
// mapped values too.
Leaf i(int64_t v) { return leaf(Type::I64, i64_to_u64(v)); }
Leaf f(double v) { return leaf(Type::F64, f64_to_u64(v)); }

// Each row converts a JSON lower and upper bound to one column kind. It names the inclusive mapped
// range expected, or nothing when no value of the column can match.
TEST(JsonNumberBoundsTest, ConvertedBoundsKeepTheMatchingValues) {
  constexpr int64_t I64_MIN = std::numeric_limits<int64_t>::min();
  constexpr int64_t I64_MAX = std::numeric_limits<int64_t>::max();
  constexpr uint64_t U64_MAX = std::numeric_limits<uint64_t>::max();
  const double inf = std::numeric_limits<double>::infinity();
  using K = NumericColumnKind;
  struct Row {
    const char* name;
    Bound<Leaf> lower;
    Bound<Leaf> upper;
    K kind;
    std::optional<std::pair<uint64_t, uint64_t>> want;  // mapped column values
  };
  auto incl = [](Leaf l) { return Bound<Leaf>::included(std::move(l)); };
  auto excl = [](Leaf l) { return Bound<Leaf>::excluded(std::move(l)); };
  const Bound<Leaf> open = Bound<Leaf>::unbounded();
  auto iu = [](int64_t lo, int64_t hi) {
    return std::optional(std::make_pair(i64_to_u64(lo), i64_to_u64(hi)));
  };
  auto uu = [](uint64_t lo, uint64_t hi) { return std::optional(std::make_pair(lo, hi)); };
  auto fu = [](double lo, double hi) {
    return std::optional(std::make_pair(f64_to_u64(lo), f64_to_u64(hi)));
  };
  // Worked cases: an excluded 7 as upper in an i64 column becomes an inclusive 6. Excluded 2.0 and
  // 5.0 leave 3 and 4. In an f64 column, 2^53+1 is not a double, so an included lower rounds up to
  // 2^53+2, the next double.
  const std::vector<Row> rows = {
      {"i64 bounds in i64 column", incl(i(-5)), excl(i(7)), K::I64, iu(-5, 6)},
      {"negative lower opens a u64 column", incl(i(-5)), incl(i(3)), K::U64, uu(0, 3)},
      {"negative upper empties a u64 column", open, incl(i(-1)), K::U64, std::nullopt},
      {"u64 above i64 max empties an i64 lower", incl(u(U64_MAX)), open, K::I64, std::nullopt},
      {"u64 above i64 max opens an i64 upper", open, incl(u(U64_MAX)), K::I64,
       iu(I64_MIN, I64_MAX)},
      {"fraction rounds inwards (i64)", incl(f(-2.5)), incl(f(2.5)), K::I64, iu(-2, 2)},
      {"excluded whole float steps over it", excl(f(2.0)), excl(f(5.0)), K::I64, iu(3, 4)},
      {"fraction rounds inwards (u64)", excl(f(0.5)), incl(f(9.99)), K::U64, uu(1, 9)},
      {"float beyond u64 empties lower", incl(f(1e30)), open, K::U64, std::nullopt},
      {"float beyond u64 opens upper", incl(f(1.0)), incl(f(1e30)), K::U64, uu(1, U64_MAX)},
      {"float below i64 opens lower", incl(f(-1e30)), incl(i(0)), K::I64, iu(I64_MIN, 0)},
      {"excluded u64 max lower", excl(u(U64_MAX)), open, K::U64, std::nullopt},
      {"excluded i64 min upper", open, excl(i(I64_MIN)), K::I64, std::nullopt},
      {"integers in an f64 column", incl(i(-3)), excl(u(4)), K::F64,
       fu(-3.0, std::nextafter(4.0, -inf))},
      {"excluded float in f64", excl(f(1.5)), incl(f(2.0)), K::F64,
       fu(std::nextafter(1.5, inf), 2.0)},
      {"large integer rounds inwards in f64", incl(u((uint64_t{1} << 53) + 1)), open, K::F64,
       fu(static_cast<double>((uint64_t{1} << 53) + 2), inf)},
      {"NaN matches nothing", incl(f(std::nan(""))), open, K::F64, std::nullopt},
      {"lower above upper", incl(i(5)), incl(i(4)), K::I64, std::nullopt},
      {"equal included bounds", incl(u(10)), incl(u(10)), K::U64, uu(10, 10)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto view = [](const Leaf& l) { return l.view(); };
    // Bounds are passed as views into each row's leaf bytes, which the row keeps alive for the
    // call.
    const auto got = numeric_bounds_for_column(row.lower.map(view), row.upper.map(view), row.kind);
    // Presence must agree before the ranges are compared.
    ASSERT_EQ(got.has_value(), row.want.has_value());
    if (got) {
      // Unbounded ends of an f64 column are the extreme mapped values.
      const uint64_t want_hi = row.kind == K::F64 && row.upper.is_unbounded()
                                   ? std::numeric_limits<uint64_t>::max()
                                   : row.want->second;
      EXPECT_EQ(got->lo, row.want->first);
      EXPECT_EQ(got->hi, want_hi);
    }
  }
}

}  // namespace
}  // namespace morvane::query
