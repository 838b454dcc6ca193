// Damaged tables: truncated and mutated copies of valid tables (version 3 with
// one block, zstd blocks, more than one address group, and version 2) are
// refused at open, or answer lookups by key, lookups by ordinal and streams
// with a value, "absent" or an I/O error; never a crash, a hang or a
// sanitizer report. Besides random byte changes, the loop overwrites whole
// little-endian fields of the index and footer with telling values (0, 1,
// off by one, all ones, ...), which single byte changes rarely produce.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <span>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "morvane/common/little_endian.h"
#include "morvane/sstable/dictionary.h"
#include "morvane/sstable/sstable_test_util.h"
#include "morvane/sstable/sstable_v2_test_util.h"
#include "morvane/test_util/bytes.h"
#include "morvane/test_util/damage_loop.h"
#include "morvane/test_util/prefix_automaton.h"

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

// Lookups and streams of the opened copies that ended with an error.
struct Tally {
  size_t failed = 0;
};

// Damage may only surface as decoding errors: "SSTable corruption" and the
// other InvalidData texts, a short read, or zstd's errors.
bool is_decoding_error(const IoError& error) {
  return error.kind() == IoErrorKind::InvalidData || error.kind() == IoErrorKind::UnexpectedEof ||
         error.kind() == IoErrorKind::Other;
}

template <class T>
void note(const Result<T, IoError>& result, Tally& tally) {
  if (result) return;
  ++tally.failed;
  EXPECT_TRUE(is_decoding_error(result.error())) << result.error().debug_string();
}

// Drains a stream; the number of keys a damaged table can yield is bounded
// by its bytes, so a runaway stream would be a hang.
template <class A>
void drain(const StreamerBuilder<RangeSSTable, A>& builder, size_t limit, Tally& tally) {
  auto stream = builder.into_stream();
  note(stream, tally);
  if (!stream) return;
  size_t steps = 0;
  while (true) {
    auto more = stream->advance();
    note(more, tally);
    if (!more || !*more) break;
    (void)stream->key();
    (void)stream->value();
    ASSERT_LE(++steps, limit) << "the stream does not end";
  }
}

// Opens `bytes` and, when they open, looks keys up by key and by ordinal and
// drains streams. Returns whether the table opened.
bool exercise(const std::vector<uint8_t>& bytes, const std::vector<Key>& keys,
              std::mt19937_64& rng, Tally& tally) {
  auto opened = Dictionary<RangeSSTable>::from_bytes(test_util::exact_bytes(bytes));
  if (!opened) {
    EXPECT_TRUE(is_decoding_error(opened.error())) << opened.error().debug_string();
    return false;
  }
  const Dictionary<RangeSSTable>& dict = *opened;
  // Every valid key costs at least one byte, and a block inflates at most to
  // MAX_BLOCK_CONTENT_LEN: far below this for the samples' sizes.
  const size_t limit = 64 * bytes.size() + 1000;
  const uint64_t n = keys.size();
  // By key: the sample's keys and keys that may be absent.
  for (int i = 0; i < 6; ++i) {
    Key key = keys[rng() % n];
    if (i % 3 == 2) key.push_back(static_cast<uint8_t>(rng()));
    note(dict.get(key), tally);
    note(dict.term_ord(key), tally);
    note(dict.term_ord_or_next(key), tally);
    note(dict.term_bounds_to_ord(KeyBound::included(key), KeyBound::excluded(key)), tally);
  }
  // By ordinal: the ends of the range the footer claims, just past it, and
  // random ordinals (the damaged footer may claim any number of keys).
  const uint64_t claimed = dict.num_terms();
  for (const TermOrdinal ord : {TermOrdinal{0}, claimed - 1, claimed, rng() % (n + 2), rng()}) {
    std::vector<uint8_t> term;
    note(dict.ord_to_term(ord, term), tally);
    note(dict.term_info_from_ord(ord), tally);
    (void)dict.locate_with_ord(ord);
  }
  // Streams: all keys, key and ordinal bounds mixed, and an automaton.
  drain(dict.range(), limit, tally);
  drain(dict.range().ge(keys[rng() % n]).ord_lt(rng() % (n + 1)), limit, tally);
  drain(dict.range().ord_gt(rng() % (n + 1)).le(keys[rng() % n]), limit, tally);
  const Key& some = keys[rng() % n];
  const std::span<const uint8_t> prefix(some.data(), std::min<size_t>(2, some.size()));
  drain(dict.search(test_util::PrefixAutomaton(prefix)).ord_ge(rng() % (n + 1)), limit, tally);
  return true;
}

// A little-endian field of the index or the footer.
struct Field {
  size_t at;
  size_t width;
};

// The fields of a valid table's footer and version-3 index: the footer, the
// FST length, the metadata length and every field of the address groups'
// records (block_addr_store.h).
std::vector<Field> index_fields(const std::vector<uint8_t>& bytes) {
  const size_t n = bytes.size();
  std::vector<Field> fields = {{n - 20, 8}, {n - 12, 8}, {n - 4, 4}};
  if (load_u32_le(bytes.data() + n - 4) != 3) return fields;
  fields.push_back({n - 28, 8});
  const size_t index_offset = static_cast<size_t>(load_u64_le(bytes.data() + n - 20));
  const size_t fst_len = static_cast<size_t>(load_u64_le(bytes.data() + n - 28));
  if (fst_len == 0) return fields;
  const size_t store = index_offset + fst_len;
  fields.push_back({store, 8});
  const size_t metadata_len = static_cast<size_t>(load_u64_le(bytes.data() + store));
  for (size_t record = store + 8; record < store + 8 + metadata_len; record += 36) {
    for (const Field& field : {Field{0, 8}, Field{8, 8}, Field{16, 8}, Field{24, 4}, Field{28, 4},
                               Field{32, 1}, Field{33, 1}, Field{34, 2}}) {
      fields.push_back({record + field.at, field.width});
    }
  }
  return fields;
}

// Overwrites `field` with a value a damaged field may hold: 0, 1, one more
// or one less than before, a small count, all ones or random bits.
std::string overwrite_field(std::vector<uint8_t>& bytes, Field field, std::mt19937_64& rng) {
  uint64_t before = 0;
  std::memcpy(&before, bytes.data() + field.at, field.width);
  uint64_t value = 0;
  switch (rng() % 7) {
    case 0: value = 0; break;
    case 1: value = 1; break;
    case 2: value = before + 1; break;
    case 3: value = before - 1; break;
    case 4: value = rng() % 300; break;
    case 5: value = ~uint64_t{0}; break;
    default: value = rng(); break;
  }
  uint8_t le[8];
  store_u64_le(le, value);
  std::memcpy(bytes.data() + field.at, le, field.width);
  return "field at " + std::to_string(field.at) + " (" + std::to_string(field.width) +
         " bytes) " + std::to_string(before) + " -> " + std::to_string(value);
}

TEST(DamagedInputTest, TruncatedAndMutatedTablesFailCleanly) {
  std::mt19937_64 sample_rng(0x5eed5);
  const std::vector<Sample> tables = samples(sample_rng);
  size_t failed = 0;
  for (size_t t = 0; t < tables.size(); ++t) {
    const Sample& sample = tables[t];
    test_util::DamageLoop loop("DamagedInputTest (" + sample.name + ")", 0x5eed5 + t, 600);
    std::mt19937_64& rng = loop.rng();
    if (sample.name == "compressed blocks") {
      ASSERT_EQ(sample.bytes[4], 1) << "the sample must hold a zstd block";
    }
    // Sanity: the intact table answers without an error.
    Tally intact;
    ASSERT_TRUE(exercise(sample.bytes, sample.keys, rng, intact));
    ASSERT_EQ(intact.failed, 0u);

    const size_t n = sample.bytes.size();
    const size_t index_offset = static_cast<size_t>(load_u64_le(sample.bytes.data() + n - 20));
    const std::vector<Field> fields = index_fields(sample.bytes);
    Tally tally;
    const auto attempt = [&](const std::vector<uint8_t>& bytes) {
      return exercise(bytes, sample.keys, rng, tally);
    };
    // Every truncation of the footer and index region, and a spread of
    // truncations of the blocks.
    loop.truncations(sample.bytes, attempt,
                     [&](size_t cut) { return cut + (cut + 300 < n ? 1 + rng() % 40 : 1); });
    // Byte changes anywhere or within the index and footer, or one field of
    // the index or footer overwritten.
    loop.mutations(sample.bytes, attempt, [&](std::vector<uint8_t>& bytes, std::mt19937_64& r) {
      switch (r() % 3) {
        case 0: return test_util::change_bytes(bytes, r);
        case 1: return test_util::change_bytes(bytes, r, index_offset);
        default: return overwrite_field(bytes, fields[r() % fields.size()], r);
      }
    });
    if (::testing::Test::HasFatalFailure()) return;
    loop.expect_opened_and_rejected();
    std::printf("%zu lookups and streams failed\n", tally.failed);
    failed += tally.failed;
  }
  // Some damage was only found by the lookups and streams.
  EXPECT_GT(failed, 0u);
}

// An address store whose metadata length is 0 holds no block while the FST
// and the footer name blocks and keys: every lookup by ordinal would have no
// block to search. Such a table is refused when it is opened.
TEST(DamagedInputTest, AddressStoreWithoutGroupsIsRefusedAtOpen) {
  const uint64_t seed = 11;
  std::cout << "[   seed   ] " << seed << "\n";
  std::mt19937_64 rng(seed);
  size_t tables = 0;
  for (const Sample& sample : samples(rng)) {
    std::vector<uint8_t> bytes = sample.bytes;
    const size_t n = bytes.size();
    // Only version-3 tables of two blocks or more have an address store.
    if (load_u32_le(bytes.data() + n - 4) != 3 || load_u64_le(bytes.data() + n - 28) == 0) {
      continue;
    }
    SCOPED_TRACE(sample.name);
    ++tables;
    const size_t index_offset = static_cast<size_t>(load_u64_le(bytes.data() + n - 20));
    const size_t fst_len = static_cast<size_t>(load_u64_le(bytes.data() + n - 28));
    ASSERT_GT(load_u64_le(bytes.data() + index_offset + fst_len), 0u);
    store_u64_le(bytes.data() + index_offset + fst_len, 0);
    Tally tally;
    EXPECT_FALSE(exercise(bytes, sample.keys, rng, tally));
    auto opened = Dictionary<RangeSSTable>::from_bytes(OwnedBytes::from_vector(bytes));
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().kind(), IoErrorKind::InvalidData);
    EXPECT_EQ(opened.error().message(), "SSTable corruption");
  }
  EXPECT_GE(tables, 2u);
}

}  // namespace
}  // namespace morvane::sstable
