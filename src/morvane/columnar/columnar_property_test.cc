// Seeded random columns of every type and cardinality: every value read back
// through the reader, and merges compared with a fresh writer fed the merged
// rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <random>
#include <string>
#include <vector>

#include "morvane/columnar/columnar_test_util.h"
#include "morvane/columnar/merge_columnar.h"

namespace morvane::columnar {
namespace {

using testing::open_bytes;
using testing::read_rows;
using testing::Rows;
using testing::serialize_to_bytes;

// One value of any column type: only the field that matches `type` is read, by record() to feed it
// to a writer and by expected_text() to predict the text the read helpers give back for it.
struct Value {
  ColumnType type = ColumnType::I64;
  NumericalValue number = NumericalValue::u64(0);
  bool flag = false;
  int64_t nanos = 0;
  u128 ip = 0;
  std::string text;

  // I64, U64 and F64 all go through record_numerical, so the column type the file ends up with
  // follows from the numbers themselves, which is why the generator keeps each numerical type in
  // its own range; Bytes passes the text's raw bytes, which may include 0x00.
  void record(ColumnarWriter& writer, RowId row, const std::string& name) const {
    switch (type) {
      case ColumnType::I64:
      case ColumnType::U64:
      case ColumnType::F64: writer.record_numerical(row, name, number); break;
      case ColumnType::Bool: writer.record_bool(row, name, flag); break;
      case ColumnType::DateTime: writer.record_datetime(row, name, nanos); break;
      case ColumnType::IpAddr: writer.record_ip_addr(row, name, ip); break;
      case ColumnType::Str: writer.record_str(row, name, text); break;
      case ColumnType::Bytes:
        writer.record_bytes(row, name,
                            {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
        break;
    }
  }

  // Must match testing::value_text and the dictionary branch of read_rows: numbers through
  // debug_string, DateTime as nanoseconds plus "ns", IpAddr as 32 hex digits, and Str and Bytes
  // (the default) as their raw bytes.
  std::string expected_text() const {
    switch (type) {
      case ColumnType::I64:
      case ColumnType::U64:
      case ColumnType::F64: return number.debug_string();
      case ColumnType::Bool: return flag ? "true" : "false";
      case ColumnType::DateTime: return std::to_string(nanos) + "ns";
      case ColumnType::IpAddr: return testing::u128_text(ip);
      default: return text;
    }
  }
};

using Key = std::pair<std::string, ColumnType>;
// Per column, per row, the values in recording order.
using Segment = std::map<Key, std::vector<std::vector<Value>>>;

// Every random choice in a test, including row counts, which columns exist and the shuffle, comes
// from the one mt19937_64, so a seed fixes the whole case, and adding or reordering a draw changes
// every value after it.
class Generator {
 public:
  explicit Generator(uint64_t seed) : rng_(seed) {}

  Value value(ColumnType type) {
    Value v;
    v.type = type;
    switch (type) {
      case ColumnType::I64:
        // rng_() % 2000001 is 0..2000000, so after subtracting 1000000 the values span
        // -1000000..1000000, negatives included.
        v.number = NumericalValue::i64(static_cast<int64_t>(rng_() % 2000001) - 1000000);
        break;
      case ColumnType::U64:
        // At or above 2^63 - 1, so that the column stays U64.
        v.number = NumericalValue::u64((1ULL << 63) + rng_() % 100000);
        break;
      case ColumnType::F64:
        // An integer in -10000..10000 divided by 8 is a multiple of 0.125 in [-1250, 1250]; such
        // values are exact in a double, so comparing texts meets no rounding.
        v.number = NumericalValue::f64(static_cast<double>(static_cast<int64_t>(rng_() % 20001) - 10000) / 8.0);
        break;
      case ColumnType::Bool: v.flag = rng_() % 2 == 0; break;
      // The full 64-bit draw cast to signed covers negative timestamps and both extremes.
      case ColumnType::DateTime: v.nanos = static_cast<int64_t>(rng_()); break;
      case ColumnType::IpAddr:
        // Mostly a few clustered addresses, sometimes far apart ones.
        v.ip = rng_() % 4 == 0 ? (static_cast<u128>(rng_()) << 64) | rng_()
                               : (static_cast<u128>(0xFFFF) << 32) + rng_() % 50;
        break;
      case ColumnType::Str:
      case ColumnType::Bytes: {
        // Lengths 0..5, so empty values occur; Str draws only from 'a'..'d' so terms repeat often,
        // while Bytes draws any byte, 0x00 included.
        const size_t len = rng_() % 6;
        for (size_t i = 0; i < len; ++i) {
          v.text.push_back(static_cast<char>(type == ColumnType::Str ? 'a' + rng_() % 4 : rng_() % 256));
        }
        break;
      }
    }
    return v;
  }

  // Values of one column over `num_rows` rows with the given cardinality.
  std::vector<std::vector<Value>> column(ColumnType type, Cardinality cardinality, RowId num_rows) {
    std::vector<std::vector<Value>> rows(num_rows);
    for (RowId row = 0; row < num_rows; ++row) {
      size_t count = 1;
      // Full gives exactly one value per row, Optional 0 or 1, Multivalued 0..3.
      if (cardinality == Cardinality::Optional) count = rng_() % 2;
      if (cardinality == Cardinality::Multivalued) count = rng_() % 4;
      for (size_t i = 0; i < count; ++i) rows[row].push_back(value(type));
    }
    // Forces row 0 to hold two values, so a Multivalued column has at least one row with more than
    // one value whatever the draws were; this consumes two extra draws.
    if (cardinality == Cardinality::Multivalued && num_rows > 0 && rows[0].size() < 2) {
      rows[0] = {value(type), value(type)};
    }
    return rows;
  }

  // Exposed so random_segments and the shuffled test draw from the same stream as the values.
  std::mt19937_64& rng() { return rng_; }

 private:
  std::mt19937_64 rng_;
};

// The iteration order here fixes the order of draws, and with it the data each seed produces.
constexpr ColumnType ALL_TYPES[] = {ColumnType::I64,  ColumnType::U64,    ColumnType::F64,
                                    ColumnType::Bytes, ColumnType::Str,   ColumnType::Bool,
                                    ColumnType::IpAddr, ColumnType::DateTime};
constexpr Cardinality ALL_CARDINALITIES[] = {Cardinality::Full, Cardinality::Optional,
                                             Cardinality::Multivalued};

// Rows in the outer loop and columns in the inner one, so the writer sees row ids in increasing
// order and, within a row and column, the values in stored order; only the name is passed, the
// type comes from each Value. No row remapping is given to serialize.
std::vector<uint8_t> write_segment(const Segment& segment, RowId num_rows) {
  ColumnarWriter writer;
  for (RowId row = 0; row < num_rows; ++row) {
    for (const auto& [key, rows] : segment) {
      for (const Value& value : rows[row]) value.record(writer, row, key.first);
    }
  }
  return serialize_to_bytes(writer, num_rows);
}

// Turns each row's values into their expected texts, keeping row count and value order.
Rows expected_rows(const std::vector<std::vector<Value>>& rows) {
  Rows texts(rows.size());
  for (size_t r = 0; r < rows.size(); ++r) {
    for (const Value& v : rows[r]) texts[r].push_back(v.expected_text());
  }
  return texts;
}

// The rows of the column `key` in a file, or all-empty rows when absent.
Rows rows_in_file(const ColumnarReader& reader, const Key& key) {
  // One name can carry several types, so every handle for the name is fetched and the one whose
  // type matches the key is read.
  auto handles = reader.read_columns(key.first);
  EXPECT_TRUE(handles.has_value());
  for (const DynamicColumnHandle& handle : *handles) {
    if (handle.column_type() == key.second) return read_rows(handle, reader.num_rows());
  }
  // An absent column reads as num_rows empty rows, which equals the expected rows of a column
  // whose generated rows were all empty, so such a column passes whether or not the writer stored
  // it.
  return Rows(reader.num_rows());
}

void check_segment(const Segment& segment, RowId num_rows, const std::vector<uint8_t>& bytes) {
  // The row count must match exactly, and then every column of the segment must read back with the
  // same values in the same order.
  auto reader = open_bytes(bytes);
  ASSERT_TRUE(reader.has_value());
  ASSERT_EQ(reader->num_rows(), num_rows);
  for (const auto& [key, rows] : segment) {
    SCOPED_TRACE(key.first);
    EXPECT_EQ(rows_in_file(*reader, key), expected_rows(rows));
  }
}

// 8 types times 3 cardinalities give 24 columns named like "<type>_<cardinality>"; one generator
// runs across all row counts, so each size gets fresh data.
TEST(ColumnarPropertyTest, EveryTypeAndCardinalityReadsBack) {
  const uint64_t seed = 20261215;
  SCOPED_TRACE("seed " + std::to_string(seed));
  Generator gen(seed);
  for (const RowId num_rows : {1u, 2u, 7u, 300u, 5000u}) {
    SCOPED_TRACE("rows " + std::to_string(num_rows));
    Segment segment;
    for (const ColumnType type : ALL_TYPES) {
      for (const Cardinality cardinality : ALL_CARDINALITIES) {
        const std::string name = std::string(column_type_name(type)) + "_" +
                                 std::string(column_index::cardinality_name(cardinality));
        segment[{name, type}] = gen.column(type, cardinality, num_rows);
      }
    }
    check_segment(segment, num_rows, write_segment(segment, num_rows));
  }
}

TEST(ColumnarPropertyTest, LargeColumnsReadBack) {
  const uint64_t seed = 7;
  SCOPED_TRACE("seed " + std::to_string(seed));
  Generator gen(seed);
  // 300000 rows, with up to 3 values per row in the Multivalued I64 column, about 450000 on
  // average.
  const RowId num_rows = 300000;
  Segment segment;
  segment[{"u", ColumnType::U64}] = gen.column(ColumnType::U64, Cardinality::Full, num_rows);
  segment[{"i", ColumnType::I64}] = gen.column(ColumnType::I64, Cardinality::Multivalued, num_rows);
  check_segment(segment, num_rows, write_segment(segment, num_rows));
}

// Random segments over a shared set of column names (each name keeps its
// type), some columns missing from some segments.
std::vector<std::pair<Segment, RowId>> random_segments(Generator& gen, size_t count) {
  // Each segment has 0..39 rows, zero included; each of the two names per type is skipped one time
  // in four and draws its own cardinality, so the same name can be Full in one segment and
  // Multivalued in another, while its type never changes because the name is built from it.
  std::vector<std::pair<Segment, RowId>> segments;
  for (size_t s = 0; s < count; ++s) {
    const RowId num_rows = static_cast<RowId>(gen.rng()() % 40);
    Segment segment;
    for (const ColumnType type : ALL_TYPES) {
      for (int variant = 0; variant < 2; ++variant) {
        if (gen.rng()() % 4 == 0) continue;
        const Cardinality cardinality = ALL_CARDINALITIES[gen.rng()() % 3];
        const std::string name = std::string(column_type_name(type)) + std::to_string(variant);
        segment[{name, type}] = gen.column(type, cardinality, num_rows);
      }
    }
    segments.emplace_back(std::move(segment), num_rows);
  }
  return segments;
}

void check_merge(const std::vector<std::pair<Segment, RowId>>& segments, const MergeRowOrder& order,
                 const std::vector<RowAddr>& new_rows) {
  // Writes every segment, merges the readers, then builds the expected merge by copying source
  // rows in `new_rows` order into a fresh segment, and checks that the merged file, a fresh write
  // of that segment, and the expected texts all agree.
  std::vector<ColumnarReader> readers;
  for (const auto& [segment, num_rows] : segments) {
    auto reader = open_bytes(write_segment(segment, num_rows));
    ASSERT_TRUE(reader.has_value());
    readers.push_back(std::move(*reader));
  }
  std::vector<uint8_t> merged_bytes;
  VecWriter out(merged_bytes);
  ASSERT_TRUE(merge_columnar(readers, {}, order, out).has_value());

  // The merged rows, fed to a fresh writer.
  std::set<Key> keys;
  for (const auto& [segment, num_rows] : segments) {
    for (const auto& [key, rows] : segment) keys.insert(key);
  }
  Segment merged;
  for (const Key& key : keys) {
    // Taken over the union of keys, so a column present in any segment appears in the expected
    // merge.
    auto& rows = merged[key];
    for (const RowAddr& addr : new_rows) {
      const Segment& source = segments[addr.segment_ord].first;
      const auto it = source.find(key);
      // A segment lacking the column contributes an empty row at that position.
      rows.push_back(it == source.end() ? std::vector<Value>{} : it->second[addr.row_id]);
    }
  }
  const RowId num_rows = static_cast<RowId>(new_rows.size());
  auto merged_reader = open_bytes(merged_bytes);
  auto rebuilt_reader = open_bytes(write_segment(merged, num_rows));
  ASSERT_TRUE(merged_reader.has_value());
  ASSERT_TRUE(rebuilt_reader.has_value());
  EXPECT_EQ(merged_reader->num_rows(), num_rows);
  for (const Key& key : keys) {
    SCOPED_TRACE(key.first);
    const Rows merged_rows = rows_in_file(*merged_reader, key);
    EXPECT_EQ(merged_rows, rows_in_file(*rebuilt_reader, key));
    EXPECT_EQ(merged_rows, expected_rows(merged[key]));
    if (key.second == ColumnType::Str || key.second == ColumnType::Bytes) {
      // Both dictionaries hold exactly the terms the rows use.
      const auto terms_of = [&](const ColumnarReader& reader) -> uint64_t {
        const std::vector<DynamicColumnHandle> handles = reader.read_columns(key.first).value();
        for (const auto& handle : handles) {
          if (handle.column_type() != key.second) continue;
          const DynamicColumn column = handle.open().value();
          return key.second == ColumnType::Str ? column.get_if<StrColumn>()->num_terms()
                                               : column.get_if<BytesColumn>()->num_terms();
        }
        return 0;
      };
      // The term counts are compared only for orders that are not stacks.
      if (!order.is_stack()) {
        EXPECT_EQ(terms_of(*merged_reader), terms_of(*rebuilt_reader));
      }
    }
  }
}

TEST(ColumnarPropertyTest, StackedMergeEqualsRebuild) {
  // 1 + seed % 3 gives 2, 3, 1 and 2 segments; new_rows lists every row of every segment in
  // segment order, which is the order that StackMergeOrder::stack(sizes) is expected to produce.
  for (const uint64_t seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Generator gen(seed);
    const auto segments = random_segments(gen, 1 + seed % 3);
    std::vector<RowId> sizes;
    std::vector<RowAddr> new_rows;
    for (uint32_t s = 0; s < segments.size(); ++s) {
      sizes.push_back(segments[s].second);
      for (RowId r = 0; r < segments[s].second; ++r) new_rows.push_back({s, r});
    }
    check_merge(segments, MergeRowOrder(StackMergeOrder::stack(sizes)), new_rows);
  }
}

TEST(ColumnarPropertyTest, ShuffledMergeEqualsRebuild) {
  // These seeds give 3, 1, 2, 3 and 1 segments; about two rows in three are kept, the kept ones
  // are shuffled with the same rng, and that one list serves both as the merge order and as the
  // expected row order.
  for (const uint64_t seed : {11u, 12u, 13u, 14u, 15u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Generator gen(seed);
    const auto segments = random_segments(gen, 1 + seed % 3);
    std::vector<RowAddr> new_rows;
    for (uint32_t s = 0; s < segments.size(); ++s) {
      for (RowId r = 0; r < segments[s].second; ++r) {
        if (gen.rng()() % 3 != 0) new_rows.push_back({s, r});  // drop about a third
      }
    }
    std::shuffle(new_rows.begin(), new_rows.end(), gen.rng());
    check_merge(segments, MergeRowOrder(ShuffleMergeOrder{new_rows}), new_rows);
  }
}

}  // namespace
}  // namespace morvane::columnar
