// Damaged stores: seeded truncations and byte changes of valid store files,
// aimed at the footer, the skip index and the blocks. Opening, lookups,
// decoding, iteration and stacking either fail with an error or give some
// answer; never a crash, a hang, an unbounded allocation or a sanitizer
// report. Damage to the LZ4 length prefix is always detected.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "morvane/common/bit_set.h"
#include "morvane/common/little_endian.h"
#include "morvane/store/compressors.h"
#include "morvane/store/store_footer.h"
#include "morvane/store/store_test_util.h"

namespace morvane::store {
namespace {

using testing::Bytes;
using testing::MemoryWrite;
using testing::random_docs;
using testing::slice_of;
using testing::write_store;

// More documents than any of the test stores could hold.
constexpr size_t ITERATION_BOUND = 1'000'000;

// Probes a reader for crashes, not answers. Lookups go from id 0 to num_docs + 1 in random strides
// of 1 to 7, ignoring their results, plus id 0xFFFFFFFF. Iteration runs once over every document
// and once over even ids only. When stack_source accepts the store, its blocks are stacked into a
// fresh writer. Errors from any of these are allowed; only broken ordering, a runaway iterator or
// a failed stack of an accepted source fail the test.
void exercise(const StoreReader& reader, size_t num_docs, std::mt19937_64& rng) {
  // With num_docs 3 the ids tried stay within 0..4, so ids past the last document are also looked
  // up.
  for (DocId doc = 0; doc < num_docs + 2; doc += 1 + static_cast<DocId>(rng() % 7)) {
    (void)reader.get_document_bytes(doc);
    (void)reader.get(doc);
  }
  (void)reader.get_document_bytes(0xFFFFFFFF);

  // Even ids are set, so the second pass can skip blocks and documents that the first pass reads.
  BitSet alive = BitSet::with_max_value(static_cast<uint32_t>(num_docs));
  for (DocId doc = 0; doc < num_docs; doc += 2) alive.insert(doc);
  for (AliveSet set : {AliveSet{}, AliveSet{&alive}}) {
    StoreDocIterator it = reader.iter_raw(set);
    size_t count = 0;
    std::optional<DocId> prev;
    while (true) {
      auto next = it.next();
      // An error ends the pass just as the end of the documents does, because damaged stores may
      // fail here.
      if (!next || !next->has_value()) break;
      if (prev.has_value()) {
        // Ids must rise strictly in every pass, damaged or not.
        ASSERT_LT(*prev, (*next)->doc);
      }
      prev = (*next)->doc;
      // Bounds the pass so that a looping iterator fails the test instead of hanging.
      ASSERT_LT(++count, ITERATION_BOUND);
    }
  }

  auto source = reader.stack_source();
  // A rejected source is a correct outcome for a damaged store.
  if (!source) return;
  // A source that passed the checks stacks without tripping the builder.
  auto out = std::make_shared<Bytes>();
  auto writer = StoreWriter::create(std::make_unique<MemoryWrite>(out),
                                    reader.decompressor().compressor(), 256, false);
  // Storing one 3-byte document first puts the writer's own block ahead of the stacked ones, so
  // reading doc 0 after reopening shows that block survived the stack.
  ASSERT_TRUE(writer->store_bytes(Bytes(3, 7)).has_value());
  ASSERT_TRUE(writer->stack(reader).has_value());
  ASSERT_TRUE(writer->close().has_value());
  auto stacked = StoreReader::open(slice_of(*out), 1);
  ASSERT_TRUE(stacked.has_value());
  // Only doc 0 is compared, because the stacked documents may carry damaged bytes.
  EXPECT_EQ(testing::to_bytes(stacked->get_document_bytes(0).value()), Bytes(3, 7));
}

// Which part of the payload one iteration damages; Truncate cuts the payload instead of flipping
// bytes.
enum class Region { Footer, SkipIndex, Data, Truncate };

TEST(StoreDamageTest, SeededMutationsNeverCrash) {
  struct Corpus {
    Compressor compressor;
    size_t num_docs;
  };
  for (const Corpus& corpus : {Corpus{Compressor::Lz4, 400}, Corpus{Compressor::None, 400},
                               Corpus{Compressor::Lz4, 3}}) {
    // The seed depends only on num_docs: 4642 for both 400-document corpora and 4245 for the
    // 3-document one. The trace names it so a failure can be replayed.
    const uint64_t seed = 4242 + corpus.num_docs;
    SCOPED_TRACE(std::string(compressor_name(corpus.compressor)) + " seed " +
                 std::to_string(seed));
    const Bytes valid = write_store(random_docs(seed, corpus.num_docs, 256),
                                    {corpus.compressor, 256, false});
    // The store footer is the last 28 bytes of the payload.
    const size_t footer_at = valid.size() - StoreFooter::SIZE_IN_BYTES;
    // The footer's offset field at bytes 4 to 11 gives the data length, so the skip index spans
    // [data_len, footer_at).
    const uint64_t data_len = load_u64_le(valid.data() + footer_at + 4);
    // One generator drives the mutations, the cache size and exercise's strides, so a seed replays
    // the whole run.
    std::mt19937_64 rng(seed);
    {
      auto reader = StoreReader::open(slice_of(valid), 2);
      ASSERT_TRUE(reader.has_value());
      // The undamaged store must pass every check before mutations start.
      exercise(*reader, corpus.num_docs, rng);
    }
    for (int iteration = 0; iteration < 1500; ++iteration) {
      Bytes bytes = valid;
      const Region region = static_cast<Region>(rng() % 4);
      // Changes 1 to 3 random bytes of [from, to), each XORed with a nonzero value. An empty range
      // leaves the copy unchanged, and two flips on one byte can cancel.
      auto flip_in = [&](size_t from, size_t to) {
        if (from >= to) return;
        const int flips = 1 + static_cast<int>(rng() % 3);
        for (int f = 0; f < flips; ++f) {
          bytes[from + rng() % (to - from)] ^= static_cast<uint8_t>(1 + rng() % 255);
        }
      };
      switch (region) {
        case Region::Footer: flip_in(footer_at, valid.size()); break;
        case Region::SkipIndex: flip_in(data_len, footer_at); break;
        case Region::Data: flip_in(0, data_len); break;
        // Keeps 0 to size - 1 bytes, so the payload always loses at least its last byte.
        case Region::Truncate: bytes.resize(rng() % valid.size()); break;
      }
      // Cache sizes of 0, 1 and 2 blocks; 0 sends every read past the cache.
      auto reader = StoreReader::open(slice_of(bytes), rng() % 3);
      // A rejected open is a correct outcome.
      if (!reader) continue;
      // Without this wrapper, an ASSERT failing inside exercise only returns from it and the loop
      // would go on.
      ASSERT_NO_FATAL_FAILURE(exercise(*reader, corpus.num_docs, rng)) << "iteration " << iteration;
    }
  }
}

TEST(Lz4BlockDamageTest, LengthPrefixAndPayloadAreChecked) {
  Bytes block(5000);
  // Positions with i % 251 below 200 hold 'q' and the rest hold the low byte of i, so the block
  // compresses but is not a single run.
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i % 251 < 200 ? 'q' : i);
  ByteBuffer compressed;
  ASSERT_TRUE(compress_block(Compressor::Lz4, block, compressed).has_value());
  const Decompressor lz4(Compressor::Lz4);
  auto decoded = lz4.decompress(compressed);
  ASSERT_TRUE(decoded.has_value());
  // The undamaged block must round-trip before the damaged cases mean anything.
  ASSERT_EQ(testing::to_bytes(*decoded), block);

  // declared overwrites the block's first 4 bytes, its length prefix, and keep cuts the compressed
  // bytes before that overwrite.
  struct Case {
    const char* name;
    uint32_t declared;
    size_t keep;  // bytes of the compressed block kept
    const char* message;  // nullptr: any InvalidData
  };
  // Declaring one byte more must fail with the exact incomplete-decompression message. The other
  // cases only need InvalidData, and the 0xFFFFFFFF case must be rejected like the rest. "no
  // payload" keeps the 4-byte prefix alone.
  const std::vector<Case> cases = {
      {"declared one byte more", 5001, compressed.size(),
       "doc store block not completely decompressed, data corruption"},
      {"declared one byte less", 4999, compressed.size(), nullptr},
      {"declared 4 GiB", 0xFFFFFFFF, compressed.size(), nullptr},
      {"payload cut", 5000, compressed.size() - 3, nullptr},
      {"no payload", 5000, 4, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes damaged(compressed.begin(), compressed.begin() + static_cast<ptrdiff_t>(c.keep));
    store_u32_le(damaged.data(), c.declared);
    auto result = lz4.decompress(damaged);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), IoErrorKind::InvalidData);
    if (c.message != nullptr) {
      EXPECT_EQ(result.error().message(), c.message);
    }
  }
  // Inputs of 0 to 3 bytes cannot hold the length prefix and must all fail.
  for (size_t len = 0; len < 4; ++len) {
    ASSERT_FALSE(lz4.decompress(std::span<const uint8_t>(compressed.data(), len)).has_value());
  }
}

}  // namespace
}  // namespace morvane::store
