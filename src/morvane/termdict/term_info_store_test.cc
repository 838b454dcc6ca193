/*
 * Tests the term info store through its writer. One test compares a small store with exact
 * expected bytes. Others round-trip seeded term infos at and around the 256-term block boundaries
 * and check a block whose widths are all zero. A table of damaged inputs pins down the kind and
 * message of each failure. A seeded fuzz loop checks that damaged bytes either give InvalidData or
 * ranges whose start never passes their end.
 */
#include "morvane/termdict/term_info_store.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "morvane/common/little_endian.h"
#include "morvane/termdict/term_info_store_writer.h"
#include "morvane/termdict/termdict_test_util.h"

namespace morvane::termdict {
namespace {

using testing::Bytes;

// The EXPECT fails the test if the writer's sink reports an error, while still returning the bytes
// written.
Bytes serialize(const std::vector<TermInfo>& infos) {
  TermInfoStoreWriter writer;
  for (const TermInfo& info : infos) writer.write_term_info(info);
  Bytes out;
  VecWriter sink(out);
  EXPECT_TRUE(writer.serialize(sink));
  return out;
}

// A failed open is reported together with its error message.
TermInfoStore open_store(const Bytes& bytes) {
  auto store = TermInfoStore::open(testing::exact_bytes(bytes));
  EXPECT_TRUE(store) << store.error().message();
  return std::move(store).value();
}

// Keys are i printed zero-padded to eight digits, so their byte order follows i, and the infos
// come back in the order the map yields them.
std::vector<TermInfo> random_infos(uint64_t seed, size_t n) {
  std::mt19937_64 rng(seed);
  const testing::Terms terms = [&] {
    std::vector<std::string> sorted;
    for (size_t i = 0; i < n; ++i) {
      char buffer[32];
      std::snprintf(buffer, sizeof(buffer), "%08zu", i);
      sorted.push_back(buffer);
    }
    return testing::with_term_infos(sorted, rng);
  }();
  std::vector<TermInfo> infos;
  for (const auto& kv : terms) infos.push_back(kv.second);
  return infos;
}

// Three terms fill part of one block, so the store is the header, one meta record and one short
// bit stream.
TEST(TermInfoStoreTest, ThreeTermsHaveTheirExactBytes) {
  const std::vector<TermInfo> infos = {
      {5, {10, 13}, {100, 100}},
      {2, {13, 20}, {100, 100}},
      {1, {20, 21}, {100, 100}},
  };
  Bytes expected;
  const auto u64 = [&](uint64_t v) {
    uint8_t b[8];
    store_u64_le(b, v);
    expected.insert(expected.end(), b, b + 8);
  };
  const auto u32 = [&](uint32_t v) {
    uint8_t b[4];
    store_u32_le(b, v);
    expected.insert(expected.end(), b, b + 4);
  };
  u64(39);  // block-meta table length
  u64(3);   // terms
  u64(0);   // block data offset
  // The first term in full: doc_freq 5, postings start 10 and length 3, positions start 100 and
  // length 0.
  u32(5);
  u64(10);
  u32(3);
  u64(100);
  u32(0);
  expected.push_back(2);  // doc_freq bits: max(2, 1)
  expected.push_back(4);  // postings bits: 21 - 10 = 11
  expected.push_back(0);  // positions bits: all empty
  // Bits: 3 (4) 2 (2) | 10 (4) 1 (2) | closing 11 (4) = 16 bits.
  const uint32_t stream = 3 | (2 << 4) | (10 << 6) | (1 << 10) | (11 << 12);
  expected.push_back(static_cast<uint8_t>(stream));
  expected.push_back(static_cast<uint8_t>(stream >> 8));
  const Bytes bytes = serialize(infos);
  EXPECT_EQ(bytes, expected);
  const TermInfoStore store = open_store(bytes);
  for (size_t i = 0; i < infos.size(); ++i) EXPECT_EQ(*store.get(i), infos[i]) << i;
}

TEST(TermInfoStoreTest, RoundTripsAroundBlockBoundaries) {
  // Sizes around one and two full blocks, so that partial blocks, full blocks and single-term
  // blocks are all covered.
  for (size_t n : {0, 1, 2, 255, 256, 257, 511, 512, 513, 1000}) {
    const uint64_t seed = 1000 + n;
    SCOPED_TRACE("n=" + std::to_string(n) + " seed=" + std::to_string(seed));
    const std::vector<TermInfo> infos = random_infos(seed, n);
    const TermInfoStore store = open_store(serialize(infos));
    ASSERT_EQ(store.num_terms(), n);
    for (size_t ord = 0; ord < n; ++ord) {
      auto got = store.get(ord);
      ASSERT_TRUE(got) << got.error().message();
      ASSERT_EQ(*got, infos[ord]) << ord;
    }
    // Ordinal n is one past the last term, and reading it must fail with InvalidData.
    auto past = store.get(n);
    ASSERT_FALSE(past);
    EXPECT_EQ(past.error().kind(), IoErrorKind::InvalidData);
  }
}

// Ordinal 255 is the last entry of block 0 and takes its ends from the closing entry. Ordinal 256
// comes whole from block 1's meta record. Ordinal 699 is index 187 of block 2, the last term of
// the store.
TEST(TermInfoStoreTest, Ordinals0255256AndLast) {
  const std::vector<TermInfo> infos = random_infos(7, 700);
  const TermInfoStore store = open_store(serialize(infos));
  for (uint64_t ord : {uint64_t{0}, uint64_t{255}, uint64_t{256}, uint64_t{699}}) {
    SCOPED_TRACE(ord);
    EXPECT_EQ(*store.get(ord), infos[ord]);
  }
}

// Terms 1..255 with doc_freq 0 and empty ranges at one offset: every width is
// 0 and the block's bit data is empty.
TEST(TermInfoStoreTest, WidthsZero) {
  std::vector<TermInfo> infos(256, TermInfo{0, {77, 77}, {5, 5}});
  infos[0].doc_freq = 9;
  const Bytes bytes = serialize(infos);
  // The 16-byte header plus one meta record, with no data bytes at all.
  EXPECT_EQ(bytes.size(), 16u + 39u);
  // Bytes 36 to 38 of the first record are its three widths.
  EXPECT_EQ(bytes[16 + 36], 0);
  EXPECT_EQ(bytes[16 + 37], 0);
  EXPECT_EQ(bytes[16 + 38], 0);
  const TermInfoStore store = open_store(bytes);
  for (size_t ord = 0; ord < infos.size(); ++ord) EXPECT_EQ(*store.get(ord), infos[ord]);
}

TEST(TermInfoStoreTest, RejectsDamagedHeadersAndBlocks) {
  const Bytes valid = serialize(random_infos(3, 300));
  struct Row {
    const char* name;
    Bytes bytes;
    // Left unused when the open itself is expected to fail.
    uint64_t ord;  // read after a successful open
    IoErrorKind kind;
    std::string message;
  };
  std::vector<Row> rows;
  // Fifteen bytes cannot hold the 16-byte header.
  rows.push_back({"cut header", Bytes(valid.begin(), valid.begin() + 15), 0,
                  IoErrorKind::UnexpectedEof, "failed to fill whole buffer"});
  {
    Bytes b = valid;
    // The valid store has 2 blocks and so a 78-byte table.
    store_u64_le(b.data() + 8, 600);  // three blocks need 117 bytes of meta
    rows.push_back({"more terms than blocks", b, 0, IoErrorKind::InvalidData,
                    "Failed to deserialize terminfoblockmeta"});
  }
  {
    Bytes b = valid;
    // A meta length far beyond the available bytes.
    store_u64_le(b.data(), ~uint64_t{0} - 5);
    rows.push_back({"meta length past the end", b, 0, IoErrorKind::InvalidData,
                    "Failed to deserialize terminfoblockmeta"});
  }
  {
    Bytes b = valid;
    // Byte 37 of block 0's record is its postings width. The width check comes before the index-0
    // shortcut, so ordinal 0 would fail as well.
    b[16 + 37] = 57;
    rows.push_back({"width 57", b, 1, IoErrorKind::InvalidData,
                    "Term info store is corrupted: bit width above 56 in block 0"});
  }
  {
    Bytes b = valid;
    // The first field of block 1's record is its data offset, which marks the end of block 0's
    // data. Ordinal 1 is used because index 0 never reads offsets.
    store_u64_le(b.data() + 16 + 39, ~uint64_t{0});
    rows.push_back({"block offset past the data", b, 1, IoErrorKind::InvalidData,
                    "Term info store is corrupted: block data out of bounds in block 0"});
  }
  {
    // Cutting 3 bytes from the end shortens the last block's stream. Ordinal 299 is that block's
    // last term and needs the closing entry at the stream's end.
    Bytes b(valid.begin(), valid.end() - 3);
    rows.push_back({"data cut short", b, 299, IoErrorKind::InvalidData,
                    "Term info store is corrupted: block 1 is too short"});
  }
  // Ordinal 300 equals the term count, one past the last term.
  rows.push_back({"ordinal past the end", valid, 300, IoErrorKind::InvalidData,
                  "Term info store is corrupted: term ordinal 300 is out of range (300 terms)"});
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto store = TermInfoStore::open(testing::exact_bytes(row.bytes));
    // A placeholder that both branches overwrite.
    IoError error(IoErrorKind::Other, "");
    // Damage that open() accepts must show up when get() reads the ordinal.
    if (store) {
      auto got = store->get(row.ord);
      ASSERT_FALSE(got);
      error = got.error();
    } else {
      error = store.error();
    }
    EXPECT_EQ(error.kind(), row.kind);
    EXPECT_EQ(error.message(), row.message);
  }
}

// Over 3000 rounds, one to three bytes are overwritten at random and every seventh round is also
// truncated. A read either fails with InvalidData or returns ranges whose start never passes their
// end.
TEST(TermInfoStoreTest, DamagedBytesNeverGiveInvertedRanges) {
  const uint64_t seed = 99;
  // The seed is printed so that a failing run can be reproduced.
  std::printf("TermInfoStoreTest damage seed %llu\n", static_cast<unsigned long long>(seed));
  std::mt19937_64 rng(seed);
  const Bytes valid = serialize(random_infos(seed, 600));
  std::uniform_int_distribution<size_t> pos(0, valid.size() - 1);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int round = 0; round < 3000; ++round) {
    Bytes damaged = valid;
    for (int k = 1 + byte(rng) % 3; k > 0; --k) damaged[pos(rng)] = static_cast<uint8_t>(byte(rng));
    if (round % 7 == 0) damaged.resize(pos(rng));
    auto store = TermInfoStore::open(testing::exact_bytes(damaged));
    if (!store) continue;
    // The step of 1 + ord % 5 samples ordinals across all blocks, and the bound on num_terms()
    // follows whatever count the damaged header passed open() with.
    for (uint64_t ord = 0; ord < 600 && ord < store->num_terms(); ord += 1 + ord % 5) {
      auto info = store->get(ord);
      if (!info) {
        ASSERT_EQ(info.error().kind(), IoErrorKind::InvalidData);
        continue;
      }
      ASSERT_LE(info->postings_range.start, info->postings_range.end);
      ASSERT_LE(info->positions_range.start, info->positions_range.end);
    }
  }
}

}  // namespace
}  // namespace morvane::termdict
