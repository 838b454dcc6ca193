// Helpers shared by the sorted-string-table tests: building tables in memory
// from ordered key sets, and seeded random key sets of several shapes.
#pragma once

#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "morvane/common/owned_bytes.h"
#include "morvane/common/write.h"
#include "morvane/sstable/dictionary.h"
#include "morvane/sstable/writer.h"

namespace morvane::sstable::testing {

using Key = std::vector<uint8_t>;

// Byte order of keys (as the table sorts them).
struct KeyLess {
  bool operator()(const Key& a, const Key& b) const { return compare_keys(a, b) < 0; }
};
using KeySet = std::set<Key, KeyLess>;
using KeyRanges = std::map<Key, ByteRange, KeyLess>;

inline Key key_of(std::string_view text) { return Key(text.begin(), text.end()); }

inline std::string key_text(const Key& key) {
  std::string out;
  for (uint8_t b : key) {
    if (b >= 0x20 && b < 0x7F && b != '\\') {
      out += static_cast<char>(b);
    } else {
      static constexpr char HEX[] = "0123456789abcdef";
      out += "\\x";
      out += HEX[b >> 4];
      out += HEX[b & 15];
    }
  }
  return out;
}

// The table of `keys` (in increasing order), each with a Void value.
inline std::vector<uint8_t> build_void_table(const KeySet& keys, size_t block_len) {
  std::vector<uint8_t> bytes;
  VecWriter out(bytes);
  Writer<VoidSSTable> writer(out, block_len);
  for (const Key& key : keys) EXPECT_TRUE(writer.insert(key, Void{}));
  EXPECT_TRUE(writer.finish());
  return bytes;
}

// The table of `ranges` (keys in increasing order, ranges adjacent).
inline std::vector<uint8_t> build_range_table(const KeyRanges& ranges,
                                              size_t block_len) {
  std::vector<uint8_t> bytes;
  VecWriter out(bytes);
  Writer<RangeSSTable> writer(out, block_len);
  for (const auto& [key, range] : ranges) EXPECT_TRUE(writer.insert(key, range));
  EXPECT_TRUE(writer.finish());
  return bytes;
}

// Adjacent ranges of pseudo-random lengths (0 to 999) for `keys`.
inline KeyRanges adjacent_ranges(const KeySet& keys, std::mt19937_64& rng) {
  KeyRanges ranges;
  size_t offset = rng() % 1000;
  for (const Key& key : keys) {
    const size_t len = rng() % 1000;
    ranges.emplace(key, ByteRange{offset, offset + len});
    offset += len;
  }
  return ranges;
}

template <class S>
Dictionary<S> open_dictionary(const std::vector<uint8_t>& bytes) {
  auto dict = Dictionary<S>::from_bytes(OwnedBytes::from_vector(bytes));
  EXPECT_TRUE(dict) << (dict ? "" : dict.error().to_string());
  return std::move(dict).value();
}

// Shapes of random key sets.
enum class KeyShape {
  // Short lowercase words.
  Words,
  // Arbitrary bytes 0x00 to 0xFF, lengths 0 to 12.
  Binary,
  // A long shared prefix (40 to 300 bytes) and short tails: long-form headers.
  LongPrefixes,
  // Bytes from {0x00, 0x01, 0xFE, 0xFF}: many prefixes of one another and
  // index keys full of 0xFF.
  Extremes,
};

inline const char* shape_name(KeyShape shape) {
  switch (shape) {
    case KeyShape::Words: return "words";
    case KeyShape::Binary: return "binary";
    case KeyShape::LongPrefixes: return "long prefixes";
    case KeyShape::Extremes: return "extremes";
  }
  return "?";
}

inline Key random_key(KeyShape shape, std::mt19937_64& rng) {
  Key key;
  switch (shape) {
    case KeyShape::Words: {
      const size_t len = 1 + rng() % 10;
      for (size_t i = 0; i < len; ++i) key.push_back(static_cast<uint8_t>('a' + rng() % 26));
      break;
    }
    case KeyShape::Binary: {
      const size_t len = rng() % 13;
      for (size_t i = 0; i < len; ++i) key.push_back(static_cast<uint8_t>(rng()));
      break;
    }
    case KeyShape::LongPrefixes: {
      // A few distinct long prefixes so that keys share 40+ bytes.
      const size_t prefix = rng() % 4;
      const size_t prefix_len = 40 + prefix * 87;
      for (size_t i = 0; i < prefix_len; ++i) key.push_back(static_cast<uint8_t>('p' + prefix));
      const size_t len = rng() % 6;
      for (size_t i = 0; i < len; ++i) key.push_back(static_cast<uint8_t>(rng()));
      break;
    }
    case KeyShape::Extremes: {
      static constexpr uint8_t BYTES[] = {0x00, 0x01, 0xFE, 0xFF};
      const size_t len = rng() % 9;
      for (size_t i = 0; i < len; ++i) key.push_back(BYTES[rng() % 4]);
      break;
    }
  }
  return key;
}

// Up to `count` distinct random keys of `shape` (duplicates are dropped).
inline KeySet random_keys(KeyShape shape, size_t count, std::mt19937_64& rng) {
  KeySet keys;
  for (size_t i = 0; i < count; ++i) keys.insert(random_key(shape, rng));
  return keys;
}

}  // namespace morvane::sstable::testing
