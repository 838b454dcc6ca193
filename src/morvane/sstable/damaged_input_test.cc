// Damaged tables: truncated and bit-flipped copies of valid tables must give
// errors or wrong answers, never a crash, a hang or a sanitizer report.
#include <cstdint>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "morvane/sstable/dictionary.h"
#include "morvane/sstable/sstable_test_util.h"
#include "morvane/sstable/sstable_v2_test_util.h"

namespace morvane::sstable {
namespace {

using testing::Key;
using testing::KeyShape;

struct Sample {
  std::string name;
  std::vector<uint8_t> bytes;
  std::vector<Key> keys;
};

std::vector<Sample> samples(std::mt19937_64& rng) {
  std::vector<Sample> out;
  struct Shape {
    const char* name;
    KeyShape shape;
    size_t count;
    size_t block_len;
    bool v2;
  };
  for (const Shape& table : {
           Shape{"single block", KeyShape::Words, 40, 4000, false},
           Shape{"compressed blocks", KeyShape::LongPrefixes, 400, 4000, false},
           Shape{"many small blocks", KeyShape::Binary, 600, 24, false},
           Shape{"over 128 blocks", KeyShape::Words, 1500, 20, false},
           Shape{"version 2", KeyShape::Extremes, 400, 30, true},
       }) {
    const testing::KeySet keys = testing::random_keys(table.shape, table.count, rng);
    std::vector<uint8_t> bytes =
        testing::build_range_table(testing::adjacent_ranges(keys, rng), table.block_len);
    if (table.v2) bytes = testing::to_v2(bytes, table.block_len, true);
    out.push_back(Sample{table.name, std::move(bytes), std::vector<Key>(keys.begin(), keys.end())});
  }
  return out;
}

// Drains a stream; the number of keys a damaged table can yield is bounded
// by its bytes, so a runaway stream would be a hang.
template <class A>
void drain(const StreamerBuilder<RangeSSTable, A>& builder, size_t limit) {
  auto stream = builder.into_stream();
  if (!stream) return;
  size_t steps = 0;
  while (true) {
    auto more = stream->advance();
    if (!more || !*more) break;
    (void)stream->key();
    (void)stream->value();
    ASSERT_LE(++steps, limit) << "the stream does not end";
  }
}

void exercise(const std::vector<uint8_t>& bytes, const std::vector<Key>& keys,
              std::mt19937_64& rng) {
  auto opened = Dictionary<RangeSSTable>::from_bytes(OwnedBytes::from_vector(bytes));
  if (!opened) return;
  const Dictionary<RangeSSTable>& dict = *opened;
  // Every valid key costs at least one byte, and a block inflates at most to
  // MAX_BLOCK_CONTENT_LEN: far below this for the samples' sizes.
  const size_t limit = 64 * bytes.size() + 1000;
  for (int i = 0; i < 8; ++i) {
    const Key& key = keys[rng() % keys.size()];
    (void)dict.get(key);
    (void)dict.term_ord_or_next(key);
    (void)dict.term_bounds_to_ord(KeyBound::included(key), KeyBound::excluded(key));
    std::vector<uint8_t> found;
    (void)dict.ord_to_term(rng() % (keys.size() + 2), found);
    (void)dict.term_info_from_ord(rng() % (keys.size() + 2));
  }
  drain(dict.range(), limit);
  const Key& a = keys[rng() % keys.size()];
  drain(dict.range().ge(a).ord_lt(rng() % (keys.size() + 1)), limit);
  drain(dict.range().ord_gt(rng() % (keys.size() + 1)).le(keys[rng() % keys.size()]), limit);
}

TEST(DamagedInputTest, TruncatedAndFlippedTablesFailCleanly) {
  const uint64_t seed = 0x5eed5;
  std::cout << "[   seed   ] " << seed << "\n";
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937_64 rng(seed);
  const std::vector<Sample> tables = samples(rng);
  for (const Sample& sample : tables) {
    SCOPED_TRACE(sample.name);
    if (sample.name == "compressed blocks") {
      ASSERT_EQ(sample.bytes[4], 1) << "the sample must hold a zstd block";
    }
    // Sanity: the intact table answers.
    auto intact = Dictionary<RangeSSTable>::from_bytes(OwnedBytes::from_vector(sample.bytes));
    ASSERT_TRUE(intact);
    ASSERT_EQ(intact->num_terms(), sample.keys.size());

    // Every truncation of the footer and index region, and a spread of
    // truncations of the blocks.
    const size_t n = sample.bytes.size();
    for (size_t cut = 0; cut < n; cut += cut + 300 < n ? 1 + rng() % 40 : 1) {
      SCOPED_TRACE("cut at " + std::to_string(cut));
      exercise(std::vector<uint8_t>(sample.bytes.begin(),
                                    sample.bytes.begin() + static_cast<ptrdiff_t>(cut)),
               sample.keys, rng);
    }
    // Random byte changes: one to three bytes set to random values or with one
    // bit flipped, anywhere.
    for (int round = 0; round < 400; ++round) {
      std::vector<uint8_t> damaged = sample.bytes;
      const int changes = 1 + static_cast<int>(rng() % 3);
      std::string what;
      for (int c = 0; c < changes; ++c) {
        const size_t at = rng() % n;
        if (rng() % 2) {
          damaged[at] = static_cast<uint8_t>(rng());
        } else {
          damaged[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
        }
        what += ' ';
        what += std::to_string(at);
      }
      SCOPED_TRACE("round " + std::to_string(round) + ", bytes" + what);
      exercise(damaged, sample.keys, rng);
    }
  }
}

}  // namespace
}  // namespace morvane::sstable
