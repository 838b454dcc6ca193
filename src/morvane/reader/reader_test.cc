// Readers: the alive bit set, segment readers with a custom alive set, field
// inverted indexes, the executor, warming and generations.
#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "morvane/common/bit_set.h"
#include "morvane/common/write.h"
#include "morvane/reader/alive_bit_set.h"
#include "morvane/reader/executor.h"
#include "morvane/reader/index_reader.h"
#include "morvane/reader/test_index.h"

namespace morvane {
namespace {

using testing::TestDoc;
using testing::TestIndex;

// Writes the set in the form AliveBitSet::open reads. A failed serialize is recorded as a test
// failure, but the bytes are still returned.
OwnedBytes serialized(const BitSet& bits) {
  std::vector<uint8_t> bytes;
  VecWriter writer(bytes);
  EXPECT_TRUE(bits.serialize(writer).has_value());
  return OwnedBytes::from_vector(std::move(bytes));
}

TEST(AliveBitSetTest, OpensOnlyWhatMatchesMaxDoc) {
  BitSet alive = BitSet::with_max_value_and_full(100);
  alive.remove(5);
  alive.remove(99);
  struct Row {
    std::string name;
    OwnedBytes bytes;
    uint32_t max_doc;
    bool ok;
  };
  const OwnedBytes exact = serialized(alive);
  std::vector<uint8_t> stray(exact.as_slice().begin(), exact.as_slice().end());
  // 100 documents take two u64 words, and the last byte's top bit is the highest bit of the second
  // word.
  stray.back() |= 0x80;  // bit 127, beyond max_doc
  // Each failing row hits one check of open: a bound of 64 or 200 against max_doc 100, the stray
  // bit, fewer than 4 bytes, and a bound of 100 followed by 3 bytes that make no whole word.
  const std::vector<Row> rows = {
      {"exact", serialized(alive), 100, true},
      {"shorter than max_doc", serialized(BitSet::with_max_value_and_full(64)), 100, false},
      {"longer than max_doc", serialized(BitSet::with_max_value_and_full(200)), 100, false},
      {"bit beyond max_doc", OwnedBytes::from_vector(stray), 100, false},
      {"three bytes", OwnedBytes::from_vector({1, 2, 3}), 100, false},
      {"partial word", OwnedBytes::from_vector({100, 0, 0, 0, 1, 2, 3}), 100, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto opened = AliveBitSet::open(row.bytes, row.max_doc);
    ASSERT_EQ(opened.has_value(), row.ok);
    if (!row.ok) {
      EXPECT_TRUE(opened.error().is<MorvaneError::DataCorruption>());
      continue;
    }
    // 100 documents minus the removed 5 and 99 leaves 98.
    EXPECT_EQ(opened->num_alive_docs(), 98u);
    EXPECT_TRUE(opened->is_deleted(5));
    EXPECT_TRUE(opened->is_alive(6));
  }
}

TEST(AliveBitSetTest, IntersectionCountsByPopulation) {
  BitSet left = BitSet::with_max_value_and_full(130);
  BitSet right = BitSet::with_max_value_and_full(130);
  for (uint32_t doc : {1u, 64u, 129u}) left.remove(doc);
  for (uint32_t doc : {1u, 2u, 65u}) right.remove(doc);
  AliveBitSet both = AliveBitSet::intersect(AliveBitSet::open(serialized(left), 130).value(),
                                            AliveBitSet::open(serialized(right), 130).value());
  // A document deleted on either side is deleted: {1,64,129} joined with {1,2,65} gives five, so
  // 125 stay alive; 64 and 129 exercise the second and third words.
  EXPECT_EQ(both.num_alive_docs(), 130u - 5u);
  for (uint32_t doc : {1u, 2u, 64u, 65u, 129u}) EXPECT_TRUE(both.is_deleted(doc)) << doc;
  EXPECT_EQ(AliveBitSet::all_alive(130).num_alive_docs(), 130u);
}

TEST(SegmentReaderTest, CustomAliveSetCombinesWithDeletes) {
  TestIndex t;
  std::vector<TestDoc> docs(10, TestDoc{{"a"}, {"t"}, 1});
  // Documents 0 and 1 are deleted, with opstamp 3 recorded for the deletion.
  SegmentMeta meta = t.delete_docs(t.write_segment(docs), {0, 1}, 3);
  BitSet custom = BitSet::with_max_value_and_full(10);
  custom.remove(1);
  custom.remove(9);
  auto reader = SegmentReader::open_with_custom_alive_set(
                    t.index.segment(meta), AliveBitSet::open(serialized(custom), 10).value())
                    .value();
  EXPECT_EQ(reader->max_doc(), 10u);
  // Own deletes {0,1} combined with the custom set's {1,9} count document 1 once: 3 deleted and 7
  // alive, ids 2 to 8.
  EXPECT_EQ(reader->num_docs(), 7u);
  EXPECT_EQ(reader->num_deleted_docs(), 3u);
  EXPECT_EQ(reader->doc_ids_alive(), (std::vector<DocId>{2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(reader->delete_opstamp(), std::optional<Opstamp>(3));

  // Without the custom set only the two recorded deletes apply, so 10 minus 2 gives 8.
  auto plain = SegmentReader::open(t.index.segment(meta)).value();
  EXPECT_EQ(plain->num_docs(), 8u);
  auto without_deletes = SegmentReader::open(t.index.segment(t.write_segment(docs))).value();
  // A segment written without deletes has no alive set at all, rather than a full one.
  EXPECT_FALSE(without_deletes->alive_bitset().has_value());
  EXPECT_FALSE(without_deletes->is_deleted(0));
}

TEST(SegmentReaderTest, ZeroDeletedCountNeverReadsTheDeleteFile) {
  TestIndex t;
  std::vector<TestDoc> docs(5, TestDoc{{"a"}, {"t"}, 1});
  // A delete file of garbage under a meta that records no deleted document:
  // opening must not look at it.
  Segment segment = t.index.segment(t.write_segment(docs)).with_delete_meta(0, 4);
  WritePtr write = segment.open_write(SegmentComponent::Delete).value();
  const std::vector<uint8_t> garbage = {1, 2, 3};
  ASSERT_TRUE(write->write_all(garbage).has_value());
  ASSERT_TRUE(std::move(*write).terminate().has_value());
  // The meta's deleted count of 0 decides, so the three garbage bytes are never parsed.
  auto reader = SegmentReader::open(segment).value();
  EXPECT_FALSE(reader->alive_bitset().has_value());
  EXPECT_EQ(reader->num_docs(), 5u);
  EXPECT_FALSE(reader->has_deletes());
  // The same garbage under a meta that records a deletion is an error.
  Segment with_deletes = t.index.segment(segment.meta()).with_delete_meta(1, 4);
  auto damaged = SegmentReader::open(with_deletes);
  ASSERT_FALSE(damaged.has_value());
  // Three bytes are shorter than the 4-byte bound, one of open's DataCorruption cases.
  EXPECT_TRUE(damaged.error().is<MorvaneError::DataCorruption>()) << damaged.error().to_string();
}

TEST(SegmentReaderTest, InvertedIndexesAreCachedAndEmptyWhereNothingWasIndexed) {
  TestIndex t;
  std::vector<TestDoc> docs = {TestDoc{{"a", "b"}, {}, 1}, TestDoc{{"b"}, {}, 2}};
  auto reader = SegmentReader::open(t.index.segment(t.write_segment(docs))).value();
  auto body = reader->inverted_index(t.body).value();
  // Both calls return the same pointer: the field's reader is built once and then served from the
  // segment's cache.
  EXPECT_EQ(body, reader->inverted_index(t.body).value());
  // The first document has body tokens "a" and "b" and the second has "b": 3 tokens in all, with
  // "b" in 2 documents.
  EXPECT_EQ(body->total_num_tokens(), 3u);
  EXPECT_EQ(body->doc_freq(t.body_term("b")).value(), 2u);
  EXPECT_EQ(body->record_option(), IndexRecordOption::WithFreqsAndPositions);
  // No document has a title: an empty reader, not cached.
  auto title = reader->inverted_index(t.title).value();
  EXPECT_EQ(title->total_num_tokens(), 0u);
  EXPECT_EQ(title->terms().num_terms(), 0u);
  EXPECT_NE(title, reader->inverted_index(t.title).value());
  auto norms = reader->get_fieldnorms_reader(t.body).value();
  // Document 0 holds two body tokens, matching its norm of 2.
  EXPECT_EQ(norms.fieldnorm(0), 2u);
}

TEST(ExecutorTest, MapKeepsArgumentOrderAndReturnsFirstError) {
  Executor pool = Executor::multi_thread(3, "exec-test-").value();
  std::vector<int> args;
  for (int i = 0; i < 40; ++i) args.push_back(i);
  auto slow_first = [](int i) -> Result<int, MorvaneError> {
    // Earlier arguments sleep longer: i=0 sleeps 1600 µs and i=39 sleeps 40 µs. On the pool,
    // results therefore tend to finish in reverse, and map must put them back by slot.
    std::this_thread::sleep_for(std::chrono::microseconds(40 * (40 - i)));
    return i * i;
  };
  // Both paths must agree: the loop on the calling thread and the pool of 3 workers.
  for (const Executor& executor : {Executor::single_thread(), pool}) {
    auto squares = executor.map<int>(slow_first, args).value();
    ASSERT_EQ(squares.size(), args.size());
    for (int i = 0; i < 40; ++i) EXPECT_EQ(squares[i], i * i);
    auto failed = executor.map<int>(
        [](int i) -> Result<int, MorvaneError> {
          if (i >= 7) return Err(MorvaneError(MorvaneError::InternalError{std::to_string(i)}));
          return i;
        },
        args);
    ASSERT_FALSE(failed.has_value());
    // On one thread the loop stops at argument 7. On the pool, slots are scanned in argument
    // order, so 7 is still the error reported even if later arguments finished first.
    EXPECT_EQ(failed.error().get_if<MorvaneError::InternalError>()->text, "7");
  }
}

// Records the id of every generation it warms, and on each garbage_collect call the number of
// generations passed as live.
class CountingWarmer final : public Warmer {
 public:
  Result<void, MorvaneError> warm(const Searcher& searcher) override {
    warmed.push_back(searcher.generation().generation_id());
    return Ok();
  }
  void garbage_collect(
      const std::vector<std::shared_ptr<const SearcherGeneration>>& live) override {
    live_after_gc = live.size();
    ++gc_calls;
  }
  std::vector<uint64_t> warmed;
  std::atomic<size_t> gc_calls{0};
  std::atomic<size_t> live_after_gc{0};
};

TEST(WarmingTest, NoWarmerNoThreadAndWarmersSeeEachGeneration) {
  TestIndex t;
  t.publish({t.write_segment({TestDoc{{"a"}, {}, 1}})});
  IndexReader plain = IndexReaderBuilder(t.index).reload_policy(ReloadPolicy::Manual).try_into().value();
  ASSERT_TRUE(plain.reload().has_value());
  // With no warmers, the warming state starts no GC thread, even after a reload.
  EXPECT_FALSE(plain.inner()->warming_state()->gc_thread_started());
  // try_into's first searcher took id 0 and the reload took 1.
  EXPECT_EQ(plain.searcher().generation().generation_id(), 1u);

  auto warmer = std::make_shared<CountingWarmer>();
  IndexReader warmed = IndexReaderBuilder(t.index)
                           .reload_policy(ReloadPolicy::Manual)
                           .warmers({warmer})
                           .try_into()
                           .value();
  // A single warmer is enough for the GC thread to be started at build time.
  EXPECT_TRUE(warmed.inner()->warming_state()->gc_thread_started());
  ASSERT_TRUE(warmed.reload().has_value());
  // The warmer saw the first searcher built by try_into (0) and then the reload's (1).
  EXPECT_EQ(warmer->warmed, (std::vector<uint64_t>{0, 1}));
  // Generation 0 is no longer referenced: the GC step tells the warmer.
  warmed.inner()->warming_state()->gc_step();
  EXPECT_EQ(warmer->gc_calls.load(), 1u);
  // Only generation 1, still held by the current searcher, remains live, and the inventory lists
  // that single generation.
  EXPECT_EQ(warmer->live_after_gc.load(), 1u);
  EXPECT_EQ(warmed.inner()->inventory()->list().size(), 1u);
}

}  // namespace
}  // namespace morvane
