// Damaged value lists: seeded byte mutations and truncations of valid lists
// of every codec must open with an error or read back some values, never
// crash, hang or allocate by an unchecked count (run under the sanitizers).
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "morvane/column_values/test_columns.h"
#include "morvane/column_values/u128_column_values.h"
#include "morvane/column_values/u64_based_column_values.h"

namespace morvane::column_values {
namespace {

// A fixed seed makes every run damage the same bytes; it is printed so a failure can be rerun.
constexpr uint64_t SEED = 0xdead'beefu;
// Reads stop here: a damaged width-0 list may claim billions of values while
// holding no bytes, which is legitimate for a constant list.
constexpr RowId MAX_ROWS_READ = 3000;

// Applies one of five damages, picked at random, to a copy of the list.
std::vector<uint8_t> mutate(std::vector<uint8_t> bytes, std::mt19937_64& rng) {
  switch (rng() % 5) {
    case 0:  // flip bits of one byte
      // XOR with 1..255 always changes the byte.
      if (!bytes.empty()) bytes[rng() % bytes.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
      break;
    case 1:  // overwrite a few bytes
      for (int i = 0; i < 3 && !bytes.empty(); ++i) {
        bytes[rng() % bytes.size()] = static_cast<uint8_t>(rng());
      }
      break;
    case 2:  // truncate
      // The new size is strictly below the old one, and may be 0.
      bytes.resize(bytes.empty() ? 0 : rng() % bytes.size());
      break;
    case 3:  // drop a prefix
      // This parses as (rng() % size) / 4, so 1 to 1 + (size - 1) / 4 leading bytes are dropped.
      if (!bytes.empty()) bytes.erase(bytes.begin(), bytes.begin() + 1 + rng() % bytes.size() / 4);
      break;
    case 4:  // damage the trailing length or the leading header
      if (bytes.size() >= 4) {
        // Picks one of the last four bytes or one of the first four, and sets it to 0xFF or to a
        // random byte.
        const size_t at = (rng() % 2 == 0) ? bytes.size() - 1 - rng() % 4 : rng() % 4;
        bytes[at] = static_cast<uint8_t>(rng() % 2 == 0 ? 0xFF : rng());
      }
      break;
  }
  return bytes;
}

// Calls each read method on at most MAX_ROWS_READ rows. That covers single reads, 16 random picks,
// a range of up to 700 from row 0, two value-range filters, and min and max.
template <class T>
void exercise(const ColumnValues<T>& column, std::mt19937_64& rng) {
  const RowId n = std::min(column.num_vals(), MAX_ROWS_READ);
  T sink{};
  // XORing into sink keeps every read value in use.
  for (RowId i = 0; i < n; ++i) sink ^= column.get_val(i);
  if (n > 0) {
    std::vector<RowId> picks(16);
    for (auto& p : picks) p = static_cast<RowId>(rng() % n);
    std::vector<T> out(picks.size());
    column.get_vals(picks, out);
    std::vector<T> range(std::min<RowId>(n, 700));
    column.get_range(0, range);
  }
  std::vector<RowId> rows;
  // a is taken from a stored row, so the filter bounds fall inside the data, and one filter ends
  // at the top of the type.
  const T a = n > 0 ? column.get_val(static_cast<RowId>(rng() % n)) : T{};
  column.get_row_ids_for_value_range({a, ~T{0}}, {0, n}, rows);
  column.get_row_ids_for_value_range({T{0}, a}, {n / 2, n}, rows);
  // Both filters append to rows, over at most n rows each, so more than 2n row ids would mean a
  // filter returned a row twice or out of range.
  EXPECT_LE(rows.size(), 2 * size_t{n});
  (void)column.min_value();
  (void)column.max_value();
  (void)sink;
}

TEST(DamagedColumnValuesTest, MutatedU64ListsNeverCrash) {
  std::mt19937_64 rng(SEED);
  std::cout << "seed " << SEED << "\n";
  const std::vector<std::vector<CodecType>> codec_lists = {
      {CodecType::Bitpacked}, {CodecType::Linear}, {CodecType::BlockwiseLinear}};
  size_t opened = 0, refused = 0;
  for (const auto& codecs : codec_lists) {
    for (const auto d : testing::all_distributions()) {
      // Each list holds 512 to 1711 values.
      const size_t n = 512 + rng() % 1200;
      const std::vector<uint64_t> values = testing::make_u64_column(d, n, rng);
      std::vector<uint8_t> valid;
      VecWriter writer(valid);
      ASSERT_TRUE(serialize_u64_based_column_values(values, codecs, writer).has_value());
      for (int round = 0; round < 150; ++round) {
        const std::vector<uint8_t> damaged = mutate(valid, rng);
        // Most damaged lists either open or are refused; only a crash, hang or sanitizer report
        // fails the test.
        auto column = load_u64_based_column_values(OwnedBytes::from_vector(damaged));
        if (!column.has_value()) {
          ++refused;
          continue;
        }
        ++opened;
        exercise(**column, rng);
      }
    }
  }
  // Both outcomes occur: the loop really reaches the readers.
  EXPECT_GT(opened, 0u);
  EXPECT_GT(refused, 0u);
}

TEST(DamagedColumnValuesTest, MutatedU128ListsNeverCrash) {
  std::mt19937_64 rng(SEED + 1);
  size_t opened = 0, refused = 0;
  for (const auto d : testing::all_distributions()) {
    // Each list holds 1 to 800 values.
    const std::vector<u128> values = testing::make_u128_column(d, 1 + rng() % 800, rng);
    std::vector<uint8_t> valid;
    VecWriter writer(valid);
    ASSERT_TRUE(serialize_column_values_u128(values, writer).has_value());
    for (int round = 0; round < 200; ++round) {
      const std::vector<uint8_t> damaged = mutate(valid, rng);
      auto column = CompactSpaceDecompressor::open(OwnedBytes::from_vector(damaged));
      if (!column.has_value()) {
        ++refused;
        continue;
      }
      ++opened;
      exercise<u128>(**column, rng);
      // Each opened list is also read as u64 through CompactSpaceU64Accessor.
      exercise<uint64_t>(CompactSpaceU64Accessor(*column), rng);
    }
  }
  EXPECT_GT(opened, 0u);
  EXPECT_GT(refused, 0u);
}

// Every strict prefix of a valid list, from 0 bytes up to one byte short, must fail to open, for
// each u64 codec and for the u128 list.
TEST(DamagedColumnValuesTest, EveryTruncatedPrefixIsRefused) {
  std::mt19937_64 rng(SEED + 2);
  const std::vector<std::vector<CodecType>> codec_lists = {
      {CodecType::Bitpacked}, {CodecType::Linear}, {CodecType::BlockwiseLinear}};
  for (const auto& codecs : codec_lists) {
    // The trace names the codec by its enum value.
    SCOPED_TRACE(static_cast<int>(codecs[0]));
    const std::vector<uint64_t> values =
        testing::make_u64_column(testing::Distribution::NoisyRamp, 1100, rng);
    std::vector<uint8_t> valid;
    VecWriter writer(valid);
    ASSERT_TRUE(serialize_u64_based_column_values(values, codecs, writer).has_value());
    for (size_t len = 0; len < valid.size(); ++len) {
      const std::vector<uint8_t> prefix(valid.begin(), valid.begin() + len);
      EXPECT_FALSE(load_u64_based_column_values(OwnedBytes::from_vector(prefix)).has_value())
          << len;
    }
  }
  const std::vector<u128> ips = testing::make_u128_column(testing::Distribution::SortedRandom, 300, rng);
  std::vector<uint8_t> valid;
  VecWriter writer(valid);
  ASSERT_TRUE(serialize_column_values_u128(ips, writer).has_value());
  for (size_t len = 0; len < valid.size(); ++len) {
    const std::vector<uint8_t> prefix(valid.begin(), valid.begin() + len);
    EXPECT_FALSE(CompactSpaceDecompressor::open(OwnedBytes::from_vector(prefix)).has_value())
        << len;
  }
}

}  // namespace
}  // namespace morvane::column_values
