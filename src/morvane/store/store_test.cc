// The document store end to end: byte layout of small stores, the block
// cut rule, every document of seeded collections read back in every
// configuration, documents through the binary document encoding, lookup
// errors, footer checks and the block cache counters.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "morvane/common/bit_set.h"
#include "morvane/common/little_endian.h"
#include "morvane/directory/managed_directory.h"
#include "morvane/directory/ram_directory.h"
#include "morvane/schema/schema.h"
#include "morvane/store/store_footer.h"
#include "morvane/store/store_test_util.h"

namespace morvane::store {
namespace {

using testing::all_checkpoints;
using testing::Bytes;
using testing::bytes_of;
using testing::open_store;
using testing::random_docs;
using testing::slice_of;
using testing::to_bytes;
using testing::write_store;
using testing::WriterOptions;

// Builds the expected 28-byte footer: version 2, offset as 8 little-endian bytes, compressor id,
// then 15 zero bytes (4 + 8 + 1 + 15).
Bytes footer_bytes(uint64_t offset, uint8_t compressor_id) {
  Bytes out = {0x02, 0, 0, 0};
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(offset >> (8 * i)));
  out.push_back(compressor_id);
  out.resize(out.size() + 15, 0);
  return out;
}

// With no documents the data section is empty, so the footer's offset is 0 and the single byte
// before the footer is the whole skip index. The expected compressor id is 0 for None and 1 for
// Lz4.
TEST(StoreLayoutTest, EmptyStore) {
  for (Compressor compressor : {Compressor::None, Compressor::Lz4}) {
    for (bool dedicated : {false, true}) {
      SCOPED_TRACE(std::string(compressor_name(compressor)) + (dedicated ? " thread" : ""));
      const Bytes payload = write_store({}, {compressor, 16384, dedicated});
      Bytes expected = {0x80};
      const Bytes footer = footer_bytes(0, compressor == Compressor::None ? 0 : 1);
      expected.insert(expected.end(), footer.begin(), footer.end());
      EXPECT_EQ(payload, expected);
      StoreReader reader = open_store(payload, 4);
      EXPECT_TRUE(all_checkpoints(reader).empty());
      // An empty store has no checkpoint for doc 0, so the lookup error comes from the skip index.
      auto doc = reader.get_document_bytes(0);
      ASSERT_FALSE(doc.has_value());
      EXPECT_EQ(doc.error().to_string(), MorvaneError(MorvaneError::InvalidArgument{
                                                          "Failed to lookup Doc #0"})
                                             .to_string());
    }
  }
}

// The block is 5 document bytes, 3 offsets of 4 bytes and a 4-byte count: 21 bytes, which is also
// the footer's offset.
TEST(StoreLayoutTest, OneUncompressedBlock) {
  const Bytes payload =
      write_store({bytes_of("ab"), bytes_of(""), bytes_of("cde")}, {Compressor::None, 16384, false});
  // Documents, offsets 0, 2, 2, count 3.
  Bytes expected = bytes_of("abcde");
  for (uint8_t word : {0, 2, 2, 3}) expected.insert(expected.end(), {word, 0, 0, 0});
  // One layer of 5 bytes: one checkpoint of 3 documents in bytes 0..21.
  expected.insert(expected.end(), {0x81, 0x85, 0x81, 0x80, 0x80, 0x83, 0x95});
  const Bytes footer = footer_bytes(21, 0);
  expected.insert(expected.end(), footer.begin(), footer.end());
  EXPECT_EQ(payload, expected);
}

TEST(StoreLayoutTest, Lz4BlockStartsWithItsLength) {
  const Bytes doc(1000, 'x');
  const Bytes payload = write_store({doc}, {Compressor::Lz4, 16384, false});
  StoreReader reader = open_store(payload, 0);
  const std::vector<Checkpoint> checkpoints = all_checkpoints(reader);
  ASSERT_EQ(checkpoints.size(), 1u);
  // 1000 bytes, one offset, the count.
  EXPECT_EQ(load_u32_le(payload.data()), 1008u);
  // The repeated byte must compress: the whole block ends before byte 100.
  EXPECT_LT(checkpoints[0].byte_range.end, 100u);
  EXPECT_EQ(to_bytes(reader.get_document_bytes(0).value()), doc);
}

// After each document is added, a block is cut if its bytes plus 8 per document exceed the block
// size, and the document that crossed the limit stays in the block. For {92, 1}, 92 + 8 = 100 does
// not cut; adding 1 gives 93 + 16 = 109, which cuts after doc 2. For {93, 1}, 93 + 8 = 101 cuts
// after doc 1.
TEST(StoreLayoutTest, BlockIsCutWhenBytesPlusEightPerDocExceedTheBlockSize) {
  struct Case {
    const char* name;
    uint32_t block_size;
    std::vector<size_t> doc_sizes;
    // block_ends lists each checkpoint's document end in order, and close writes the last block.
    std::vector<DocId> block_ends;
  };
  const std::vector<Case> cases = {
      {"92 + 8 fits 100", 100, {92, 1}, {2}},
      {"93 + 8 exceeds 100", 100, {93, 1}, {1, 2}},
      {"40 + 40 + 16 fits, third cuts", 100, {40, 40, 5, 1}, {3, 4}},
      {"a large document alone", 16384, {20000, 100}, {1, 2}},
      {"a large document after a small one", 16384, {100, 20000, 100}, {2, 3}},
      {"empty documents count 8 each", 16, {0, 0, 0}, {3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Bytes> docs;
    for (size_t size : c.doc_sizes) docs.emplace_back(size, 'd');
    StoreReader reader = open_store(write_store(docs, {Compressor::None, c.block_size, false}), 0);
    std::vector<DocId> ends;
    for (const Checkpoint& checkpoint : all_checkpoints(reader)) {
      ends.push_back(checkpoint.doc_range.end);
    }
    EXPECT_EQ(ends, c.block_ends);
  }
}

// One writer and reader configuration: compressor, whether the writer runs on its own thread, and
// the reader's cache size in blocks.
struct RoundTripCase {
  Compressor compressor;
  bool dedicated_thread;
  size_t cache_num_blocks;
};

class StoreRoundTripTest : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(StoreRoundTripTest, ReturnsEveryDocument) {
  const RoundTripCase& param = GetParam();
  const uint32_t block_size = 2048;
  const uint64_t seed = 20261215;
  SCOPED_TRACE("seed " + std::to_string(seed));
  const std::vector<Bytes> docs = random_docs(seed, 600, block_size);
  const Bytes payload =
      write_store(docs, {param.compressor, block_size, param.dedicated_thread});
  StoreReader reader = open_store(payload, param.cache_num_blocks);
  EXPECT_EQ(reader.decompressor().compressor(), param.compressor);
  EXPECT_EQ(reader.doc_store_version(), DOC_STORE_VERSION);

  // In order, then in a seeded random order.
  for (DocId doc = 0; doc < docs.size(); ++doc) {
    auto bytes = reader.get_document_bytes(doc);
    ASSERT_TRUE(bytes.has_value()) << doc << ": " << bytes.error().to_string();
    ASSERT_EQ(to_bytes(*bytes), docs[doc]) << doc;
  }
  std::vector<DocId> order(docs.size());
  std::iota(order.begin(), order.end(), 0);
  // The shuffle reuses the seed, so the random order replays and jumps between blocks to exercise
  // cache misses and evictions.
  std::shuffle(order.begin(), order.end(), std::mt19937_64(seed));
  for (DocId doc : order) {
    ASSERT_EQ(to_bytes(reader.get_document_bytes(doc).value()), docs[doc]) << doc;
  }
  // The id equal to the document count is the first id no block covers.
  auto beyond = reader.get_document_bytes(static_cast<DocId>(docs.size()));
  ASSERT_FALSE(beyond.has_value());
  EXPECT_EQ(beyond.error().to_string(),
            MorvaneError(MorvaneError::InvalidArgument{"Failed to lookup Doc #" +
                                                       std::to_string(docs.size())})
                .to_string());

  // Every document, then only those whose id is not a multiple of 3.
  StoreDocIterator all = reader.iter_raw();
  for (DocId doc = 0; doc < docs.size(); ++doc) {
    auto next = all.next();
    ASSERT_TRUE(next.has_value() && next->has_value()) << doc;
    ASSERT_EQ((*next)->doc, doc);
    ASSERT_EQ(to_bytes((*next)->bytes), docs[doc]);
  }
  EXPECT_FALSE(all.next().value().has_value());

  // Every third id, starting at 0, is deleted, so some documents are skipped inside every block.
  BitSet alive = BitSet::with_max_value(static_cast<uint32_t>(docs.size()));
  for (DocId doc = 0; doc < docs.size(); ++doc) {
    if (doc % 3 != 0) alive.insert(doc);
  }
  StoreDocIterator live = reader.iter_raw(&alive);
  size_t count = 0;
  while (true) {
    auto next = live.next();
    ASSERT_TRUE(next.has_value());
    if (!next->has_value()) break;
    ASSERT_NE((*next)->doc % 3, 0u);
    ASSERT_EQ(to_bytes((*next)->bytes), docs[(*next)->doc]);
    ++count;
  }
  // The number of documents returned must equal alive.len().
  EXPECT_EQ(count, alive.len());
}

INSTANTIATE_TEST_SUITE_P(
    Configurations, StoreRoundTripTest,
    ::testing::Values(RoundTripCase{Compressor::Lz4, false, 0}, RoundTripCase{Compressor::Lz4, true, 100},
                      RoundTripCase{Compressor::Lz4, false, 1}, RoundTripCase{Compressor::None, true, 0},
                      RoundTripCase{Compressor::None, false, 100}),
    [](const ::testing::TestParamInfo<RoundTripCase>& info) {
      // Produces names such as Lz4_thread_cache100.
      return std::string(compressor_name(info.param.compressor)) +
             (info.param.dedicated_thread ? "_thread" : "_inline") + "_cache" +
             std::to_string(info.param.cache_num_blocks);
    });

TEST(StoreRoundTripTest, AMillionTinyDocuments) {
  const size_t num_docs = 1'000'000;
  auto out = std::make_shared<Bytes>();
  auto writer = StoreWriter::create(std::make_unique<testing::MemoryWrite>(out), Compressor::Lz4,
                                    16384, true);
  ASSERT_TRUE(writer.has_value());
  uint8_t doc[4];
  for (uint32_t i = 0; i < num_docs; ++i) {
    // Multiplying by an odd constant modulo 2^32 gives each id different 4 bytes, so a lookup that
    // returns the wrong document is caught.
    store_u32_le(doc, i * 2654435761u);
    ASSERT_TRUE(writer->store_bytes(doc).has_value());
  }
  ASSERT_TRUE(writer->close().has_value());
  StoreReader reader = open_store(*out, 1);
  // 12 bytes per document counted: a block is cut at 1366 documents (16392 > 16384).
  EXPECT_EQ(all_checkpoints(reader).size(), (num_docs + 1365) / 1366);
  std::mt19937 rng(5);
  for (int i = 0; i < 2000; ++i) {
    // Ids are drawn from a seeded generator, so a failing id replays.
    const uint32_t id = rng() % num_docs;
    store_u32_le(doc, id * 2654435761u);
    ASSERT_EQ(to_bytes(reader.get_document_bytes(id).value()), Bytes(doc, doc + 4)) << id;
  }
  // Document num_docs is past the last block and must fail.
  EXPECT_FALSE(reader.get_document_bytes(num_docs).has_value());
}

// Only fields marked stored are kept: body is dropped, both title values stay in order, doc 1 has
// no fields and the largest u64 count must round-trip.
TEST(StoreDocumentTest, StoresOnlyStoredFieldsAndDecodesThem) {
  SchemaBuilder builder;
  const Field title = builder.add_text_field("title", TextOptions().set_stored()).value();
  const Field body = builder.add_text_field("body", TextOptions()).value();
  const Field count = builder.add_u64_field("count", NumericOptions().set_stored()).value();
  const Schema schema = std::move(builder).build().value();

  std::vector<CompactDoc> docs(3);
  docs[0].add_text(title, "first");
  docs[0].add_text(body, "not stored");
  docs[0].add_u64(count, 7);
  docs[0].add_text(title, "second title");
  docs[2].add_u64(count, 18446744073709551615ull);

  for (bool dedicated : {false, true}) {
    auto out = std::make_shared<Bytes>();
    auto writer = StoreWriter::create(std::make_unique<testing::MemoryWrite>(out), Compressor::Lz4,
                                      16384, dedicated);
    for (const CompactDoc& doc : docs) ASSERT_TRUE(writer->store(doc, schema).has_value());
    ASSERT_TRUE(writer->close().has_value());
    StoreReader reader = open_store(*out, 2);
    for (DocId id = 0; id < docs.size(); ++id) {
      auto got = reader.get(id);
      ASSERT_TRUE(got.has_value()) << got.error().to_string();
      std::vector<std::pair<Field, OwnedValue>> expected;
      for (auto& [field, value] : docs[id].to_owned_field_values()) {
        // The expected values are the written ones without the unstored body field.
        if (field != body) expected.emplace_back(field, std::move(value));
      }
      EXPECT_EQ(got->to_owned_field_values(), expected) << id;
    }
  }
}

// Writes through a managed directory file and checks its checksum, then reads back through the
// slice that open_read returns.
TEST(StoreDocumentTest, WritesThroughTheManagedDirectoryWithAFileFooter) {
  auto managed = ManagedDirectory::wrap(std::make_unique<RamDirectory>()).value();
  auto file = managed.open_write("seg.store");
  ASSERT_TRUE(file.has_value());
  auto writer = StoreWriter::create(std::move(*file), Compressor::Lz4, 64, true).value();
  const std::vector<Bytes> docs = random_docs(3, 50, 64);
  for (const Bytes& doc : docs) ASSERT_TRUE(writer.store_bytes(doc).has_value());
  ASSERT_TRUE(writer.close().has_value());
  ASSERT_TRUE(managed.validate_checksum("seg.store").has_value());
  StoreReader reader = StoreReader::open(managed.open_read("seg.store").value(), 3).value();
  for (DocId doc = 0; doc < docs.size(); ++doc) {
    ASSERT_EQ(to_bytes(reader.get_document_bytes(doc).value()), docs[doc]);
  }
}

// Single-byte changes to the footer at the version (footer_at), the compressor id (footer_at + 12)
// and a reserved byte (footer_at + 20); a null error means the store must open.
TEST(StoreOpenTest, ChecksTheFooter) {
  const Bytes valid = write_store({bytes_of("doc")}, {Compressor::Lz4, 16384, false});
  const size_t footer_at = valid.size() - StoreFooter::SIZE_IN_BYTES;
  struct Case {
    const char* name;
    size_t byte;
    uint8_t value;
    const char* error;  // nullptr: opens
  };
  const std::vector<Case> cases = {
      {"version 1 is read", footer_at, 1, nullptr},
      {"version 3", footer_at, 3, "Invalid doc store version 3"},
      {"version 0", footer_at, 0, "Invalid doc store version 0"},
      {"compressor 0 is read", footer_at + 12, 0, nullptr},
      {"compressor 2", footer_at + 12, 2, "unknown compressor id 2"},
      {"reserved bytes are ignored", footer_at + 20, 0xAB, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bytes = valid;
    bytes[c.byte] = c.value;
    auto reader = StoreReader::open(slice_of(bytes), 1);
    if (c.error == nullptr) {
      ASSERT_TRUE(reader.has_value()) << reader.error().to_string();
      continue;
    }
    ASSERT_FALSE(reader.has_value());
    EXPECT_EQ(reader.error().message(), c.error);
    EXPECT_EQ(reader.error().kind(), IoErrorKind::InvalidData);
  }
  // A store whose version byte is set to 1 opens and reports version 1.
  auto v1 = StoreReader::open(slice_of([&] {
                                Bytes bytes = valid;
                                bytes[footer_at] = 1;
                                return bytes;
                              }()),
                              1);
  EXPECT_EQ(v1->doc_store_version(), 1u);

  // Every payload of 0 to 27 bytes, taken from the end of a valid one, is too short for the footer
  // and fails with the exact length in its message.
  for (size_t len = 0; len < StoreFooter::SIZE_IN_BYTES; ++len) {
    auto reader = StoreReader::open(slice_of(Bytes(valid.end() - len, valid.end())), 1);
    ASSERT_FALSE(reader.has_value());
    EXPECT_EQ(reader.error().kind(), IoErrorKind::UnexpectedEof);
    EXPECT_EQ(reader.error().message(),
              "File corrupted. The file is smaller than Footer::SIZE_IN_BYTES (len=" +
                  std::to_string(len) + ").");
  }
}

// Position 2 equals the count of 2 and gives end of file; position 3 exceeds it and is reported as
// a wrong block.
TEST(BlockReadIndexTest, ChecksPositionAgainstTheBlockCount) {
  // Two documents "ab" and "c": offsets 0 and 2, count 2.
  Bytes block = bytes_of("abc");
  for (uint8_t word : {0, 2, 2}) block.insert(block.end(), {word, 0, 0, 0});
  const OwnedBytes owned = OwnedBytes::from_vector(block);
  EXPECT_EQ(to_bytes(block_read_index(owned, 0).value()), bytes_of("ab"));
  EXPECT_EQ(to_bytes(block_read_index(owned, 1).value()), bytes_of("c"));
  auto at_count = block_read_index(owned, 2);
  ASSERT_FALSE(at_count.has_value());
  EXPECT_EQ(at_count.error().to_string(), "An IO error occurred: 'failed to fill whole buffer'");
  auto past_count = block_read_index(owned, 3);
  ASSERT_FALSE(past_count.has_value());
  ASSERT_TRUE(past_count.error().is<MorvaneError::InternalError>());
  EXPECT_EQ(past_count.error().get_if<MorvaneError::InternalError>()->text,
            "Attempted to read doc from wrong block");

  struct Case {
    const char* name;
    Bytes block;
  };
  // The four cases fail four ways. {1, 0} is too short for a count. A count of 9 needs 36 table
  // bytes where 4 remain. In "offsets decrease", index_start is 2 and doc 0 runs from 2 to 1. In
  // "offset past the documents", index_start is 1 and doc 0 starts at 9. All must be IoErrors.
  const std::vector<Case> damaged = {
      {"shorter than the count", {1, 0}},
      {"count larger than the block", {0, 0, 0, 0, 9, 0, 0, 0}},
      {"offsets decrease", {'a', 'b', 2, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0}},
      {"offset past the documents", {'a', 9, 0, 0, 0, 1, 0, 0, 0}},
  };
  for (const Case& c : damaged) {
    SCOPED_TRACE(c.name);
    const OwnedBytes bytes = OwnedBytes::from_vector(c.block);
    auto doc = block_read_index(bytes, 0);
    ASSERT_FALSE(doc.has_value());
    EXPECT_TRUE(doc.error().is<MorvaneError::IoError>()) << doc.error().to_string();
  }
}

class BlockCacheTest : public ::testing::Test {
 protected:
  // 40 documents of 100 bytes, 4 per block: 10 blocks.
  void SetUp() override {
    std::vector<Bytes> docs;
    for (int i = 0; i < 40; ++i) docs.emplace_back(100, static_cast<uint8_t>(i));
    // A block size of 431 allows 4 documents of 100 + 8 = 108 bytes, since 324 does not exceed it
    // and 432 does.
    payload_ = write_store(docs, {Compressor::Lz4, 4 * 108 - 1, false});
  }
  Bytes payload_;
};

TEST_F(BlockCacheTest, CountsHitsAndMisses) {
  struct Case {
    const char* name;
    size_t capacity;
    std::vector<DocId> reads;
    CacheStats expected;
  };
  // With capacity 1, sequential reads 0..8 touch blocks 0,0,0,0,1,1,1,1,2: three misses and six
  // hits. In the capacity 100 case, docs 39, 0 and 20 fill blocks 9, 0 and 5, and the next three
  // reads hit them.
  const std::vector<Case> cases = {
      {"no cache: every read misses", 0, {0, 0, 1, 1}, {0, 0, 4}},
      {"capacity 1, same block", 1, {0, 1}, {1, 1, 1}},
      {"capacity 1, alternating blocks", 1, {0, 4, 0, 4}, {1, 0, 4}},
      {"sequential with capacity 1", 1, {0, 1, 2, 3, 4, 5, 6, 7, 8}, {1, 6, 3}},
      // Blocks 0, 1, 0, 2 (evicts 1), 1 (evicts 0), 0.
      {"least recently used is evicted", 2, {0, 4, 1, 8, 5, 2}, {2, 1, 5}},
      {"capacity above the block count", 100, {39, 0, 20, 38, 1, 21}, {3, 3, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StoreReader reader = open_store(payload_, c.capacity);
    for (DocId doc : c.reads) ASSERT_TRUE(reader.get_document_bytes(doc).has_value());
    EXPECT_EQ(reader.cache_stats(), c.expected);
  }
}

}  // namespace
}  // namespace morvane::store
