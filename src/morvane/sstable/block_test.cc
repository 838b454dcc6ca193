// Byte layouts of blocks and whole tables, and block reading.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zstd.h>

#include "morvane/common/little_endian.h"
#include "morvane/fst/fst.h"
#include "morvane/sstable/block_reader.h"
#include "morvane/sstable/block_writer.h"
#include "morvane/sstable/sstable_error.h"
#include "morvane/sstable/sstable_test_util.h"
#include "morvane/sstable/writer.h"

namespace morvane::sstable {
namespace {

using testing::Key;
using testing::key_of;

std::vector<uint8_t> u32_le(uint32_t v) {
  std::vector<uint8_t> out(4);
  store_u32_le(out.data(), v);
  return out;
}

std::vector<uint8_t> u64_le(uint64_t v) {
  std::vector<uint8_t> out(8);
  store_u64_le(out.data(), v);
  return out;
}

std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// The bytes of one block holding a single key entry (no values part).
std::vector<uint8_t> one_entry_block(size_t keep, const std::vector<uint8_t>& suffix) {
  std::vector<uint8_t> bytes;
  VecWriter out(bytes);
  BlockWriter block(out);
  block.write_key_entry(keep, suffix);
  // With an empty values part, the content is the key entry alone; the returned range must cover
  // every byte written.
  auto range = block.flush_block({});
  EXPECT_TRUE(range);
  EXPECT_EQ(range->start, 0u);
  EXPECT_EQ(range->end, bytes.size());
  return bytes;
}

TEST(SSTableLayoutTest, EmptyTable) {
  std::vector<uint8_t> bytes;
  VecWriter out(bytes);
  Writer<VoidSSTable> writer(out);
  auto len = writer.finish();
  ASSERT_TRUE(len);
  // An empty table is just the end marker, an index of a single u64 0, and the 20-byte footer
  // (index offset 4, key count 0, version 3): 32 bytes, which is also what finish() reports.
  const std::vector<uint8_t> expected = concat({
      u32_le(0),  // end marker, no block before it
      u64_le(0),  // index: FST length 0
      u64_le(4),  // index offset
      u64_le(0),  // number of keys
      u32_le(3),  // version
  });
  EXPECT_EQ(bytes, expected);
  EXPECT_EQ(*len, expected.size());
}

TEST(SSTableLayoutTest, SharedPrefixUsesTheShortHeader) {
  std::vector<uint8_t> bytes;
  VecWriter out(bytes);
  Writer<VoidSSTable> writer(out);
  ASSERT_TRUE(writer.insert("abc", Void{}));
  ASSERT_TRUE(writer.insert("abd", Void{}));
  ASSERT_TRUE(writer.finish());
  // Short header: add in the high nibble, keep in the low one, so 0x30 is add 3, keep 0. Index
  // offset 15 = 4 length + 1 flag + 6 content + 4 end marker.
  const std::vector<uint8_t> expected = concat({
      u32_le(7), {0x00},                 // length field (6 content bytes + 1), stored as is
      {0x30, 'a', 'b', 'c'},             // keep 0, add 3
      {0x12, 'd'},                       // keep 2, add 1
      u32_le(0), u64_le(0),              // end marker, single-block index
      u64_le(15), u64_le(2), u32_le(3),  // footer
  });
  EXPECT_EQ(bytes, expected);
}

TEST(SSTableLayoutTest, TwentySharedBytesUseTheLongHeader) {
  const Key first = key_of(std::string(20, 'x') + "a");
  const Key second = key_of(std::string(20, 'x') + "b");
  std::vector<uint8_t> bytes;
  VecWriter out(bytes);
  Writer<VoidSSTable> writer(out);
  ASSERT_TRUE(writer.insert(first, Void{}));
  ASSERT_TRUE(writer.insert(second, Void{}));
  ASSERT_TRUE(writer.finish());
  // Keep 20 does not fit a nibble, so both entries take the long form: 0x01, then keep, then add;
  // add 21 for the whole first key gives 0x15.
  std::vector<uint8_t> keys = {0x01, 0x00, 0x15};  // long form: keep 0, add 21
  keys.insert(keys.end(), first.begin(), first.end());
  keys.insert(keys.end(), {0x01, 0x14, 0x01, 'b'});  // long form: keep 20, add 1
  // The index offset adds the length field and flag (5), the keys, and the 4-byte end marker.
  const std::vector<uint8_t> expected = concat({
      u32_le(static_cast<uint32_t>(keys.size() + 1)), {0x00}, keys,
      u32_le(0), u64_le(0),
      u64_le(5 + keys.size() + 4), u64_le(2), u32_le(3),
  });
  EXPECT_EQ(bytes, expected);
}

TEST(SSTableLayoutTest, TwoBlockIndex) {
  // Block length 0 closes a block after every key: "abcxyz" in [0, 12),
  // "abd" in [12, 21), end marker, then the index at 25.
  std::vector<uint8_t> bytes;
  VecWriter out(bytes);
  Writer<VoidSSTable> writer(out, 0);
  ASSERT_TRUE(writer.insert("abcxyz", Void{}));
  ASSERT_TRUE(writer.insert("abd", Void{}));
  ASSERT_TRUE(writer.finish());
  // Each block restarts its keys, so "abd" is written whole (keep 0) in the second block; 0x60 is
  // add 6, keep 0.
  const std::vector<uint8_t> blocks = concat({
      u32_le(8), {0x00, 0x60, 'a', 'b', 'c', 'x', 'y', 'z'},
      u32_le(5), {0x00, 0x30, 'a', 'b', 'd'},
      u32_le(0),
  });
  ASSERT_GT(bytes.size(), blocks.size() + 20);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 25), blocks);
  // The footer is the last 20 bytes: index offset, key count, version.
  const size_t footer = bytes.size() - 20;
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + static_cast<ptrdiff_t>(footer), bytes.end()),
            concat({u64_le(25), u64_le(2), u32_le(3)}));

  // The index ends with the FST's length as a u64 right before the footer; the FST itself starts
  // at the index offset 25.
  const uint64_t fst_len = load_u64_le(bytes.data() + footer - 8);
  const OwnedBytes all = OwnedBytes::from_vector(bytes);
  auto fst = fst::Fst::open(all.slice({25, 25 + fst_len}));
  ASSERT_TRUE(fst);
  EXPECT_EQ(fst->num_keys(), 2u);
  // The first block's key is shortened against the second's.
  EXPECT_EQ(*fst->get("abcy"), std::optional<uint64_t>(0));
  EXPECT_EQ(*fst->get("abd"), std::optional<uint64_t>(1));
  // Only the shortened index key is stored, not the block's own last key.
  EXPECT_EQ(*fst->get("abcxyz"), std::nullopt);

  // Boundaries 12, 21: slope (12 + 21 + 1) / 3 = 11, residuals +1, -1: w = 2,
  // biased 3, 1. Ordinal 1: slope (1 + 1 + 1) / 2 = 1, residual 0: d = 1,
  // biased 1. Bits 3(2) 1(1) 1(2) = 0b01111.
  std::vector<uint8_t> record(36, 0);
  store_u32_le(record.data() + 24, 11);
  store_u32_le(record.data() + 28, 1);
  record[32] = 1;
  record[33] = 2;
  record[34] = 1;
  // After the FST come the store's L (36), its record, its single residual byte, then the FST
  // length.
  const std::vector<uint8_t> store = concat({u64_le(36), record, {0x0F}, u64_le(fst_len)});
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + static_cast<ptrdiff_t>(25 + fst_len),
                                 bytes.begin() + static_cast<ptrdiff_t>(footer)),
            store);
}

TEST(SSTableLayoutTest, KeyEntryHeaderForms) {
  struct Row {
    const char* name;
    size_t keep;
    size_t add;
    std::vector<uint8_t> header;
  };
  // Both nibbles hold values up to 15. Reaching 16 in either switches to 0x01 followed by keep and
  // add as LEB128 varints, e.g. 200 becomes C8 01 and 300 becomes AC 02.
  const std::vector<Row> rows = {
      {"keep 0 add 0 (the empty first key)", 0, 0, {0x00}},
      {"keep 0 add 1", 0, 1, {0x10}},
      {"keep 2 add 1", 2, 1, {0x12}},
      {"keep 15 add 15", 15, 15, {0xFF}},
      {"keep 1 add 15", 1, 15, {0xF1}},
      {"keep 16 add 1", 16, 1, {0x01, 0x10, 0x01}},
      {"keep 0 add 16", 0, 16, {0x01, 0x00, 0x10}},
      {"keep 200 add 300", 200, 300, {0x01, 0xC8, 0x01, 0xAC, 0x02}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::vector<uint8_t> suffix(row.add, 'z');
    const std::vector<uint8_t> block = one_entry_block(row.keep, suffix);
    // The length field counts the flag byte, the header and the suffix.
    const std::vector<uint8_t> expected =
        concat({u32_le(static_cast<uint32_t>(row.header.size() + row.add + 1)), {0x00}, row.header,
                suffix});
    EXPECT_EQ(block, expected);
  }
}

// A block of exactly `content_len` content bytes: one key entry in the long
// form (4 header bytes) whose suffix repeats one byte.
std::vector<uint8_t> block_with_content(size_t content_len, bool compressible) {
  // The long header is 4 bytes only while add needs two varint bytes (128 to 16383), which holds
  // for the lengths used here, so the content totals content_len.
  std::vector<uint8_t> suffix(content_len - 4, 'a');
  if (!compressible) {
    std::mt19937_64 rng(7);
    for (uint8_t& b : suffix) b = static_cast<uint8_t>(rng());
  }
  std::vector<uint8_t> bytes;
  VecWriter out(bytes);
  BlockWriter block(out);
  block.write_key_entry(0, suffix);
  EXPECT_TRUE(block.flush_block({}));
  return bytes;
}

TEST(SSTableLayoutTest, CompressionThreshold) {
  {
    SCOPED_TRACE("2048 content bytes are stored as is");
    const std::vector<uint8_t> block = block_with_content(2048, true);
    ASSERT_EQ(block.size(), 5u + 2048u);
    // 2049 = the flag plus 2048 content bytes; byte 4 is flag 0.
    EXPECT_EQ(load_u32_le(block.data()), 2049u);
    EXPECT_EQ(block[4], 0);
    // Long form, keep 0, add 2044 = 0x7C + 0x0F * 128.
    EXPECT_EQ(std::vector<uint8_t>(block.begin() + 5, block.begin() + 9),
              (std::vector<uint8_t>{0x01, 0x00, 0xFC, 0x0F}));
  }
  {
    SCOPED_TRACE("2049 compressible content bytes become one zstd frame");
    const std::vector<uint8_t> block = block_with_content(2049, true);
    ASSERT_GT(block.size(), 5u);
    ASSERT_LT(block.size(), 5u + 2049u);
    // A compressed block's length field counts the flag plus the zstd frame.
    EXPECT_EQ(load_u32_le(block.data()), block.size() - 4);
    EXPECT_EQ(block[4], 1);
    std::vector<uint8_t> content(2049);
    const size_t n =
        ZSTD_decompress(content.data(), content.size(), block.data() + 5, block.size() - 5);
    ASSERT_FALSE(ZSTD_isError(n));
    ASSERT_EQ(n, 2049u);
    EXPECT_EQ(std::vector<uint8_t>(content.begin(), content.begin() + 4),
              (std::vector<uint8_t>{0x01, 0x00, 0xFD, 0x0F}));
  }
  {
    SCOPED_TRACE("2049 incompressible content bytes stay as is");
    // For random bytes the test expects flag 0 and the full length, i.e. the stored form is kept.
    const std::vector<uint8_t> block = block_with_content(2049, false);
    ASSERT_EQ(block.size(), 5u + 2049u);
    EXPECT_EQ(load_u32_le(block.data()), 2050u);
    EXPECT_EQ(block[4], 0);
  }
}

TEST(SSTableLayoutTest, CompressedBlocksReadBack) {
  for (size_t len : {size_t{2048}, size_t{2049}, size_t{5000}}) {
    SCOPED_TRACE(len);
    const Key key(len, 'q');
    std::vector<uint8_t> bytes;
    VecWriter out(bytes);
    // A 1 << 20 block length keeps the single key in one block, so 2048 reads a stored block and
    // 2049 and 5000 read zstd ones.
    Writer<VoidSSTable> writer(out, 1 << 20);
    ASSERT_TRUE(writer.insert(key, Void{}));
    ASSERT_TRUE(writer.finish());
    auto dict = testing::open_dictionary<VoidSSTable>(bytes);
    auto ord = dict.term_ord(key);
    ASSERT_TRUE(ord);
    EXPECT_EQ(*ord, std::optional<TermOrdinal>(0));
  }
}

// --- BlockReader -------------------------------------------------------------------

std::vector<std::vector<uint8_t>> read_all_blocks(BlockReader& reader) {
  std::vector<std::vector<uint8_t>> blocks;
  while (true) {
    auto read = reader.read_block();
    EXPECT_TRUE(read) << (read ? "" : read.error().to_string());
    // Stops at the first error (also a test failure) or at the end. Each block is copied because
    // block() holds only until the next read.
    if (!read || !*read) break;
    blocks.emplace_back(reader.block().begin(), reader.block().end());
  }
  return blocks;
}

TEST(BlockReaderTest, ReportsDamagedBlocks) {
  struct Row {
    const char* name;
    std::vector<uint8_t> bytes;
    IoErrorKind kind;
    std::string message;
  };
  // In "content cut short" the length announces 5 bytes but 2 remain; in "flag 2" the length
  // covers the flag and 'a', so only the flag is wrong. The zstd row expects exactly the name zstd
  // gives for the same three bytes.
  const std::vector<Row> rows = {
      {"one byte of length", {0x05}, IoErrorKind::UnexpectedEof, "failed to read block_len"},
      {"three bytes of length", {0x05, 0, 0}, IoErrorKind::UnexpectedEof,
       "failed to read block_len"},
      {"content cut short", {0x05, 0, 0, 0, 0x00, 'a'}, IoErrorKind::UnexpectedEof,
       "failed to read block content"},
      {"flag 2", {0x02, 0, 0, 0, 0x02, 'a'}, IoErrorKind::InvalidData, "SSTable corruption"},
      {"zstd flag over garbage", {0x04, 0, 0, 0, 0x01, 'a', 'b', 'c'}, IoErrorKind::Other,
       ZSTD_getErrorName(ZSTD_decompress(nullptr, 0, "abc", 3))},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    BlockReader reader(OwnedBytes::from_vector(row.bytes));
    auto read = reader.read_block();
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind(), row.kind);
    EXPECT_EQ(read.error().message(), row.message);
    // After an error the reader reports the end, not the error again.
    auto again = reader.read_block();
    ASSERT_TRUE(again);
    EXPECT_FALSE(*again) << "a failed reader stays at the end";
  }
}

TEST(BlockReaderTest, EndsAtASmallLengthFieldAndNeverReadsPastIt) {
  for (uint32_t end_field : {0u, 1u}) {
    SCOPED_TRACE(end_field);
    // A one-byte block 'k' (length 2 = flag + 'k'), then the end field, then a block that must
    // never be read.
    std::vector<uint8_t> bytes = {0x02, 0, 0, 0, 0x00, 'k'};
    const std::vector<uint8_t> end = u32_le(end_field);
    bytes.insert(bytes.end(), end.begin(), end.end());
    // What follows the end field is never read as a block.
    bytes.insert(bytes.end(), {0x02, 0, 0, 0, 0x00, 'z'});
    BlockReader reader(OwnedBytes::from_vector(bytes));
    const auto blocks = read_all_blocks(reader);
    EXPECT_EQ(blocks, (std::vector<std::vector<uint8_t>>{{'k'}}));
    auto again = reader.read_block();
    ASSERT_TRUE(again);
    EXPECT_FALSE(*again);
  }
}

TEST(BlockReaderTest, ContinuesAcrossSlices) {
  // Three blocks, one of them zstd-compressed, then the end marker.
  std::vector<uint8_t> bytes;
  {
    VecWriter out(bytes);
    BlockWriter block(out);
    block.write_key_entry(0, key_of("first"));
    ASSERT_TRUE(block.flush_block({}));
    block.write_key_entry(0, Key(3000, 'c'));
    ASSERT_TRUE(block.flush_block(std::vector<uint8_t>{9, 9}));
    block.write_key_entry(0, key_of("last"));
    ASSERT_TRUE(block.flush_block({}));
    ASSERT_TRUE(out.write_all(u32_le(0)));
  }
  BlockReader whole(OwnedBytes::from_vector(bytes));
  const auto expected = read_all_blocks(whole);
  ASSERT_EQ(expected.size(), 3u);
  // The middle block's content is its values (9, 9), the 4-byte long header and the 3000-byte
  // suffix; at over 2048 bytes of one repeated byte, it is the zstd block.
  EXPECT_EQ(expected[1].size(), 2u + 4 + 3000);  // values, long header, suffix

  const OwnedBytes source = OwnedBytes::from_vector(bytes);
  // Every cut, including 0 and the full length where one side is empty, splits a length field,
  // flag or content somewhere.
  for (size_t cut = 0; cut <= bytes.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    BlockReader reader;
    auto [left, right] = source.split(cut);
    reader.push_slice(left);
    reader.push_slice(right);
    EXPECT_EQ(read_all_blocks(reader), expected);
  }
  {
    SCOPED_TRACE("one-byte slices");
    BlockReader reader;
    // One-byte slices force every multi-byte take() to gather across slices.
    for (size_t i = 0; i < bytes.size(); ++i) reader.push_slice(source.slice({i, i + 1}));
    EXPECT_EQ(read_all_blocks(reader), expected);
  }
}

TEST(BlockReaderTest, ZstdErrorNames) {
  const IoError named = zstd_error_from_name("Unknown frame descriptor");
  EXPECT_EQ(named.kind(), IoErrorKind::Other);
  EXPECT_EQ(named.message(), "Unknown frame descriptor");
  // A name that cannot be used as it is gets replaced by a fixed message.
  const IoError garbled = zstd_error_from_name("bad \xff name");
  EXPECT_EQ(garbled.kind(), IoErrorKind::Other);
  EXPECT_EQ(garbled.message(), "bad error message from zstd");
}

TEST(BlockReaderTest, StoredBlocksAreViewsOfTheSource) {
  const std::vector<uint8_t> bytes = {0x03, 0, 0, 0, 0x00, 'h', 'i'};
  const OwnedBytes source = OwnedBytes::from_vector(bytes);
  BlockReader reader(source);
  auto read = reader.read_block();
  ASSERT_TRUE(read);
  ASSERT_TRUE(*read);
  // 4 length bytes and the flag come before the content, so the view starts at offset 5 of the
  // source.
  EXPECT_EQ(reader.block().data(), source.data() + 5);
}

}  // namespace
}  // namespace morvane::sstable
