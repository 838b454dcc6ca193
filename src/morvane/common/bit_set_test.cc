/*
 * Tests BitSet's word layout, its count and its bytes, and reads those bytes back through
 * ReadOnlyBitSet. Random edits are checked against a std::set model, both in memory and after a
 * serialize and reopen. Further tests check exact bytes, a header with no words, and damaged sizes
 * and bounds. A death test covers values at the bound.
 */
#include "morvane/common/bit_set.h"

#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "morvane/common/read_only_bit_set.h"

namespace morvane {
namespace {

using Bytes = std::vector<uint8_t>;

// Also checks that num_bytes agrees with the number of bytes actually written.
Bytes serialize(const BitSet& bits) {
  Bytes out;
  VecWriter writer(out);
  EXPECT_TRUE(bits.serialize(writer));
  EXPECT_EQ(out.size(), bits.num_bytes());
  return out;
}

TEST(BitSetTest, ConstructorsLayWordsOut) {
  struct Row {
    const char* name;
    BitSet bits;
    std::vector<uint64_t> words;
    uint64_t len;
  };
  const uint64_t ones = ~uint64_t{0};
  // With bound 70 the first word is all ones and the second holds six bits, 0x3F.
  const Row rows[] = {
      {"empty bound", BitSet::with_max_value(0), {}, 0},
      {"clear 65", BitSet::with_max_value(65), {0, 0}, 0},
      {"full 0", BitSet::with_max_value_and_full(0), {}, 0},
      {"full 1", BitSet::with_max_value_and_full(1), {1}, 1},
      {"full 64", BitSet::with_max_value_and_full(64), {ones}, 64},
      {"full 70", BitSet::with_max_value_and_full(70), {ones, 0x3F}, 70},
      {"full 128", BitSet::with_max_value_and_full(128), {ones, ones}, 128},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(std::vector<uint64_t>(row.bits.words().begin(), row.bits.words().end()), row.words);
    EXPECT_EQ(row.bits.len(), row.len);
  }
}

TEST(BitSetTest, MatchesASetModelUnderRandomEdits) {
  const uint32_t seed = 20240611;
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  for (uint32_t max_value : {1u, 63u, 64u, 65u, 1000u}) {
    SCOPED_TRACE("max_value " + std::to_string(max_value));
    BitSet bits = BitSet::with_max_value(max_value);
    std::set<uint32_t> model;
    for (int op = 0; op < 3000; ++op) {
      // Draws values below the bound; about one operation in three is a remove, so the set both
      // grows and shrinks.
      const uint32_t v = std::uniform_int_distribution<uint32_t>(0, max_value - 1)(rng);
      if (rng() % 3 == 0) {
        bits.remove(v);
        model.erase(v);
      } else {
        bits.insert(v);
        model.insert(v);
      }
      ASSERT_EQ(bits.len(), model.size());
    }
    // Checks continue 70 values past the bound, where contains must answer false even beyond the
    // last word.
    for (uint32_t v = 0; v < max_value + 70; ++v) {
      ASSERT_EQ(bits.contains(v), model.count(v) == 1) << v;
    }

    // The serialized form read in place agrees with the set.
    auto read_only = ReadOnlyBitSet::open(OwnedBytes::from_vector(serialize(bits)));
    ASSERT_TRUE(read_only);
    EXPECT_EQ(read_only->max_value(), max_value);
    EXPECT_EQ(read_only->len(), model.size());
    for (uint32_t v = 0; v < max_value + 70; ++v) {
      ASSERT_EQ(read_only->contains(v), model.count(v) == 1) << v;
    }
    const BitSet copy = BitSet::from_read_only(*read_only);
    EXPECT_EQ(copy.len(), bits.len());
    EXPECT_TRUE(std::equal(copy.words().begin(), copy.words().end(), bits.words().begin(),
                           bits.words().end()));
  }
}

TEST(BitSetTest, SerializesMaxValueThenLittleEndianWords) {
  BitSet bits = BitSet::with_max_value(70);
  bits.insert(0);
  bits.insert(9);
  bits.insert(65);
  // 70 is 0x46 in the u32 header. Values 0 and 9 set word 0 to 0x201, giving the bytes 01 02, and
  // 65 is bit 1 of word 1.
  const Bytes expected = {
      70, 0, 0, 0,                      // max_value
      0x01, 0x02, 0, 0, 0, 0, 0, 0,     // word 0: values 0 and 9
      0x02, 0, 0, 0, 0, 0, 0, 0,        // word 1: value 65
  };
  EXPECT_EQ(serialize(bits), expected);
}

TEST(ReadOnlyBitSetTest, HeaderOnlyIsAnEmptySet) {
  auto bits = ReadOnlyBitSet::open(OwnedBytes::from_vector({0x10, 0x27, 0, 0}));
  ASSERT_TRUE(bits);
  // The four header bytes 10 27 00 00 give a bound of 10000, with no words after them.
  EXPECT_EQ(bits->max_value(), 10000u);
  EXPECT_EQ(bits->len(), 0u);
  EXPECT_FALSE(bits->contains(0));
  EXPECT_FALSE(bits->contains(9999));
}

TEST(ReadOnlyBitSetTest, DamagedInputIsAnErrorNotACrash) {
  for (size_t size = 0; size <= 20; ++size) {
    SCOPED_TRACE("size " + std::to_string(size));
    // A size is valid only as a 4-byte header followed by whole 8-byte words.
    const bool well_formed = size >= 4 && (size - 4) % 8 == 0;
    auto bits = ReadOnlyBitSet::open(OwnedBytes::from_vector(Bytes(size, 0xFF)));
    ASSERT_EQ(static_cast<bool>(bits), well_formed);
    if (!well_formed) {
      EXPECT_EQ(bits.error().kind(), IoErrorKind::InvalidData);
    }
  }
  // A bound that claims more values than the words hold: values past the
  // words are simply absent.
  auto bits = ReadOnlyBitSet::open(
      OwnedBytes::from_vector({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0x80}));
  ASSERT_TRUE(bits);
  EXPECT_EQ(bits->len(), 9u);
  EXPECT_TRUE(bits->contains(63));
  EXPECT_FALSE(bits->contains(64));
  EXPECT_FALSE(bits->contains(UINT32_MAX));
}

TEST(BitSetDeathTest, ValuesAtOrAboveTheBoundAreRejected) {
  BitSet bits = BitSet::with_max_value(70);
  // 70 equals the bound, so both calls must trip the check.
  EXPECT_DEATH(bits.insert(70), "assertion failed");
  EXPECT_DEATH(bits.remove(70), "assertion failed");
}

}  // namespace
}  // namespace morvane
