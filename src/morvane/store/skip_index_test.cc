// The layered skip index: byte layout of checkpoint blocks and of a
// two-layer index, seeks and walks against the list of blocks for indexes
// of one to four layers, and refusal of damaged headers and blocks.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "morvane/common/vint.h"
#include "morvane/store/checkpoint_block.h"
#include "morvane/store/skip_index.h"
#include "morvane/store/skip_index_builder.h"

namespace morvane::store {
namespace {

using Bytes = std::vector<uint8_t>;

// Takes the builder by value, because serialize_into consumes it.
Bytes serialize(SkipIndexBuilder builder) {
  Bytes out;
  VecWriter writer(out);
  EXPECT_TRUE(std::move(builder).serialize_into(writer).has_value());
  return out;
}

// `num_blocks` consecutive checkpoints with seeded document and byte counts.
std::vector<Checkpoint> chained_checkpoints(size_t num_blocks, uint64_t seed) {
  // Seeded so that a failure repeats: each block gets 1 to 300 documents and 8 to 40007 bytes.
  std::mt19937_64 rng(seed);
  std::vector<Checkpoint> checkpoints;
  DocId doc = 0;
  uint64_t offset = 0;
  for (size_t i = 0; i < num_blocks; ++i) {
    const DocId num_docs = 1 + static_cast<DocId>(rng() % 300);
    const uint64_t num_bytes = 8 + rng() % 40000;
    // Each checkpoint starts at the document and byte where the previous one ended, so insert
    // accepts the chain.
    checkpoints.push_back({{doc, doc + num_docs}, {offset, offset + num_bytes}});
    doc += num_docs;
    offset += num_bytes;
  }
  return checkpoints;
}

SkipIndex open_index(const Bytes& bytes) {
  auto index = SkipIndex::open(OwnedBytes::from_vector(bytes));
  // Prints the open error, so a failure names its cause.
  EXPECT_TRUE(index.has_value()) << (index ? "" : index.error().to_string());
  return std::move(index).value();
}

TEST(CheckpointBlockTest, SerializesFirstStartsThenLengths) {
  const std::vector<Checkpoint> checkpoints = {{{5, 8}, {1000, 1120}}, {{8, 10}, {1120, 1200}}};
  Bytes out;
  CheckpointBlock::serialize(checkpoints, out);
  // count 2, doc start 5, byte start 1000 (= 0x68 + 7*128), then (3, 120), (2, 80).
  const Bytes expected = {0x82, 0x85, 0x68, 0x87, 0x83, 0xF8, 0x82, 0xD0};
  EXPECT_EQ(out, expected);

  // Reading back must consume exactly the 8 bytes and give back the same two checkpoints.
  ByteReader reader(out);
  auto block = CheckpointBlock::deserialize(reader);
  ASSERT_TRUE(block.has_value());
  EXPECT_TRUE(reader.is_empty());
  EXPECT_EQ(std::vector<Checkpoint>(block->checkpoints().begin(), block->checkpoints().end()),
            checkpoints);
}

TEST(CheckpointBlockTest, RejectsDamagedBlocks) {
  struct Case {
    const char* name;
    Bytes bytes;
  };
  // Every damaged block must fail with InvalidData rather than yield checkpoints.
  const std::vector<Case> cases = {
      {"zero checkpoints", {0x80, 0x80, 0x80}},
      {"nine checkpoints", {0x89, 0x80, 0x80}},
      {"cut inside a length", {0x82, 0x80, 0x80, 0x81, 0x81, 0x01}},
      {"doc start beyond 32 bits", {0x81, 0x00, 0x00, 0x00, 0x00, 0x90, 0x80, 0x81, 0x81}},
      // doc start 2^32 - 1, then one more document.
      {"doc end beyond 32 bits", {0x81, 0x7F, 0x7F, 0x7F, 0x7F, 0x8F, 0x80, 0x81, 0x81}},
      {"empty", {}},
      {"VInt longer than 10 bytes", {0x81, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x80, 0x81, 0x81}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ByteReader reader(c.bytes);
    auto block = CheckpointBlock::deserialize(reader);
    ASSERT_FALSE(block.has_value());
    EXPECT_EQ(block.error().kind(), IoErrorKind::InvalidData);
  }
}

TEST(SkipIndexTest, EmptyIndexIsOneZeroVInt) {
  // An empty builder writes only a zero layer count; the opened index then has no layers and seeks
  // nothing.
  EXPECT_EQ(serialize(SkipIndexBuilder()), Bytes{0x80});
  SkipIndex index = open_index({0x80});
  EXPECT_EQ(index.num_layers(), 0u);
  auto found = index.seek(0);
  ASSERT_TRUE(found.has_value());
  EXPECT_FALSE(found->has_value());
}

TEST(SkipIndexTest, NineBlocksMakeTwoLayers) {
  SkipIndexBuilder builder;
  // Nine blocks of 2 documents and 10 bytes each. The first 8 fill a layer-0 block, which sends
  // one checkpoint up to layer 1. The ninth stays pending until serialization, which flushes it
  // and carries its checkpoint into layer 1.
  for (uint32_t i = 0; i < 9; ++i) builder.insert({{2 * i, 2 * i + 2}, {10 * i, 10 * i + 10}});
  // Layer 0: a block of 8 checkpoints (19 bytes), then one of 1 (5 bytes)
  // starting at doc 16, byte 80.
  Bytes layer0 = {0x88, 0x80, 0x80};
  // The length pair (2 documents, 10 bytes) of each of the first 8 blocks.
  for (int i = 0; i < 8; ++i) layer0.insert(layer0.end(), {0x82, 0x8A});
  layer0.insert(layer0.end(), {0x81, 0x90, 0xD0, 0x82, 0x8A});
  // Layer 1: one block of 2 checkpoints: docs 0..16 in layer-0 bytes 0..19,
  // docs 16..18 in bytes 19..24.
  const Bytes layer1 = {0x82, 0x80, 0x80, 0x90, 0x93, 0x82, 0x85};
  // 2 layers; cumulative ends 7 and 31; coarsest first.
  Bytes expected = {0x82, 0x87, 0x9F};
  expected.insert(expected.end(), layer1.begin(), layer1.end());
  expected.insert(expected.end(), layer0.begin(), layer0.end());
  const Bytes bytes = serialize(std::move(builder));
  EXPECT_EQ(bytes, expected);

  SkipIndex index = open_index(bytes);
  EXPECT_EQ(index.num_layers(), 2u);
  // Document 17 lies in the ninth block (documents 16..18), reached through layer 1's second
  // checkpoint.
  auto found = index.seek(17);
  ASSERT_TRUE(found.has_value() && found->has_value());
  EXPECT_EQ(**found, (Checkpoint{{16, 18}, {80, 90}}));
}

TEST(SkipIndexTest, SeeksAndWalksMatchTheBlocks) {
  // 1, 8 and 9 blocks: one and two layers; 64 and 65: three; 513: four.
  for (size_t num_blocks : {1u, 7u, 8u, 9u, 63u, 64u, 65u, 513u}) {
    SCOPED_TRACE("blocks " + std::to_string(num_blocks) + ", seed 7");
    const std::vector<Checkpoint> checkpoints = chained_checkpoints(num_blocks, 7);
    SkipIndexBuilder builder;
    for (const Checkpoint& checkpoint : checkpoints) builder.insert(checkpoint);
    SkipIndex index = open_index(serialize(std::move(builder)));

    std::vector<Checkpoint> walked;
    // The walk must give back every inserted checkpoint, in order.
    CheckpointCursor cursor = index.checkpoints();
    while (true) {
      auto next = cursor.next();
      ASSERT_TRUE(next.has_value());
      if (!next->has_value()) break;
      walked.push_back(**next);
    }
    EXPECT_EQ(walked, checkpoints);

    for (const Checkpoint& checkpoint : checkpoints) {
      // Both the first and the last document of each block must land on that block.
      for (DocId doc : {checkpoint.doc_range.start, checkpoint.doc_range.end - 1}) {
        auto found = index.seek(doc);
        ASSERT_TRUE(found.has_value() && found->has_value()) << doc;
        ASSERT_EQ(**found, checkpoint) << doc;
      }
    }
    // The document just past the last block and the largest DocId both find nothing, without an
    // error.
    for (DocId doc : {checkpoints.back().doc_range.end, DocId{0xFFFFFFFF}}) {
      auto beyond = index.seek(doc);
      ASSERT_TRUE(beyond.has_value());
      EXPECT_FALSE(beyond->has_value());
    }
  }
}

TEST(SkipIndexTest, RejectsDamagedHeaders) {
  struct Case {
    const char* name;
    Bytes bytes;
  };
  const std::vector<Case> cases = {
      {"no bytes", {}},
      {"layer count cut", {0x00}},
      {"more layers than bytes", {0x7F, 0x7F, 0x81}},
      {"sizes decrease", {0x82, 0x83, 0x82, 0x81, 0x80, 0x80}},
      {"sizes short of the bytes", {0x81, 0x81, 0x81, 0x80}},
      {"sizes past the bytes", {0x81, 0x85, 0x81, 0x80, 0x80}},
      // Would read as zero layers if over-long encodings were followed.
      {"layer count longer than 10 bytes", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80}},
  };
  // Every damaged header must fail at open, before any layer is read.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto index = SkipIndex::open(OwnedBytes::from_vector(c.bytes));
    ASSERT_FALSE(index.has_value());
    EXPECT_EQ(index.error().kind(), IoErrorKind::InvalidData);
  }
}

TEST(SkipIndexTest, CoarseCheckpointOutsideItsLayerIsAnError) {
  // Two layers: layer 1 says docs 0..4 lie in layer-0 bytes 0..90, but
  // layer 0 has 5 bytes.
  const Bytes layer1 = {0x81, 0x80, 0x80, 0x84, 0xDA};
  const Bytes layer0 = {0x81, 0x80, 0x80, 0x84, 0x8A};
  Bytes bytes = {0x82, 0x85, 0x8A};
  bytes.insert(bytes.end(), layer1.begin(), layer1.end());
  bytes.insert(bytes.end(), layer0.begin(), layer0.end());
  // The header is consistent, so open succeeds; the damage only shows when a seek descends.
  SkipIndex index = open_index(bytes);
  // Document 1 is covered by layer 1's checkpoint, whose byte range 0..90 lies outside layer 0's 5
  // bytes.
  auto found = index.seek(1);
  ASSERT_FALSE(found.has_value());
  EXPECT_EQ(found.error().kind(), IoErrorKind::InvalidData);
}

}  // namespace
}  // namespace morvane::store
