// The delete queue and its cursors: what a cursor sees depending on when it
// was created, independent clones, skipping, a model-based random run, a
// concurrent run (readers walking linked blocks while a writer appends), and
// applying deletes to a segment by opstamp.
#include "morvane/writer/delete_queue.h"

#include <gtest/gtest.h>

#include <random>
#include <thread>
#include <vector>

#include "morvane/indexer/publish.h"
#include "morvane/writer/apply_deletes.h"
#include "morvane/writer/test_support.h"

namespace morvane::writer {
namespace {

using testing::IdSchema;
using testing::make_id_schema;

// Every remaining opstamp the cursor sees, advancing it to the end.
std::vector<Opstamp> drain(DeleteCursor& cursor) {
  std::vector<Opstamp> out;
  while (const DeleteOperation* op = cursor.get()) {
    out.push_back(op->opstamp);
    EXPECT_TRUE(cursor.advance());
  }
  EXPECT_FALSE(cursor.advance());
  return out;
}

class DeleteQueueTest : public ::testing::Test {
 protected:
  DeleteOperation op(Opstamp opstamp) {
    return DeleteOperation{opstamp, testing::term_weight(s_.schema, Term::from_field_u64(s_.id, opstamp))};
  }
  IdSchema s_ = make_id_schema();
};

TEST_F(DeleteQueueTest, CursorSeesOnlyWhatIsAppendedAfterIt) {
  DeleteQueue queue;
  DeleteCursor first = queue.cursor();
  queue.push(op(1));
  queue.push(op(2));
  DeleteCursor second = queue.cursor();
  EXPECT_EQ(second.get(), nullptr);
  queue.push(op(3));
  EXPECT_EQ(drain(first), (std::vector<Opstamp>{1, 2, 3}));
  EXPECT_EQ(drain(second), (std::vector<Opstamp>{3}));
  // At the end, a later append becomes visible to a cursor already there.
  queue.push(op(4));
  EXPECT_EQ(drain(first), (std::vector<Opstamp>{4}));
  EXPECT_EQ(drain(second), (std::vector<Opstamp>{4}));
}

TEST_F(DeleteQueueTest, ClonesAdvanceIndependentlyAndSeeTheSameLaterOperations) {
  DeleteQueue queue;
  DeleteCursor cursor = queue.cursor();
  for (Opstamp i = 1; i <= 3; ++i) queue.push(op(i));
  DeleteCursor clone = cursor;
  ASSERT_TRUE(clone.advance());
  ASSERT_TRUE(clone.advance());
  for (Opstamp i = 4; i <= 5; ++i) queue.push(op(i));
  EXPECT_EQ(drain(cursor), (std::vector<Opstamp>{1, 2, 3, 4, 5}));
  EXPECT_EQ(drain(clone), (std::vector<Opstamp>{3, 4, 5}));
}

TEST_F(DeleteQueueTest, SkipToStopsAtTheFirstOperationAtOrAboveTheTarget) {
  struct Case {
    const char* name;
    Opstamp target;
    std::vector<Opstamp> expected;
  };
  const Case cases[] = {
      {"below every opstamp", 0, {3, 5, 9}},
      {"equal to the first", 3, {3, 5, 9}},
      {"between", 4, {5, 9}},
      {"equal to a middle one", 5, {5, 9}},
      {"equal to the last", 9, {9}},
      {"beyond every opstamp", 10, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeleteQueue queue;
    DeleteCursor cursor = queue.cursor();
    for (Opstamp stamp : {3, 5, 9}) queue.push(op(stamp));
    cursor.skip_to(c.target);
    EXPECT_EQ(drain(cursor), c.expected);
  }
}

TEST_F(DeleteQueueTest, StampAndPushTakesTheStampUnderTheQueueLock) {
  DeleteQueue queue;
  OpstampCounter counter(7);
  DeleteCursor cursor = queue.cursor();
  auto weight = testing::term_weight(s_.schema, Term::from_field_u64(s_.id, 1));
  EXPECT_EQ(queue.stamp_and_push(counter, weight), 7u);
  EXPECT_EQ(counter.stamp(), 8u);
  EXPECT_EQ(queue.stamp_and_push(counter, weight), 9u);
  EXPECT_EQ(drain(cursor), (std::vector<Opstamp>{7, 9}));
}

// Random pushes, cursor creations, clones and advances, checked against a
// model: the full log and, per cursor, its index into it.
TEST_F(DeleteQueueTest, MatchesAModelUnderRandomOperations) {
  const uint32_t seed = 20261216;
  std::printf("seed %u\n", seed);
  std::mt19937 rng(seed);
  DeleteQueue queue;
  std::vector<Opstamp> log;
  std::vector<std::pair<DeleteCursor, size_t>> cursors;
  Opstamp next = 0;
  for (int step = 0; step < 3000; ++step) {
    const int action = static_cast<int>(rng() % 10);
    if (action < 4 || cursors.empty()) {
      if (action == 0 || cursors.empty()) {
        cursors.emplace_back(queue.cursor(), log.size());
      } else {
        queue.push(op(next));
        log.push_back(next++);
      }
    } else if (action < 5) {
      auto copy = cursors[rng() % cursors.size()];
      cursors.push_back(std::move(copy));
    } else {
      auto& [cursor, pos] = cursors[rng() % cursors.size()];
      const DeleteOperation* current = cursor.get();
      if (pos == log.size()) {
        ASSERT_EQ(current, nullptr) << "step " << step;
        EXPECT_FALSE(cursor.advance());
      } else {
        ASSERT_NE(current, nullptr) << "step " << step;
        ASSERT_EQ(current->opstamp, log[pos]) << "step " << step;
        if (action < 9) {
          EXPECT_TRUE(cursor.advance());
          ++pos;
        } else {
          const Opstamp target = log[pos] + rng() % 4;
          cursor.skip_to(target);
          while (pos < log.size() && log[pos] < target) ++pos;
        }
      }
    }
    if (cursors.size() > 40) cursors.erase(cursors.begin());
  }
  for (auto& [cursor, pos] : cursors) {
    EXPECT_EQ(drain(cursor), std::vector<Opstamp>(log.begin() + static_cast<ptrdiff_t>(pos), log.end()));
  }
}

// Readers walk the linked blocks while a writer appends: every reader sees
// every operation once, in append order.
TEST_F(DeleteQueueTest, ConcurrentReadersSeeEveryOperationInOrder) {
  constexpr Opstamp NUM_OPS = 20000;
  constexpr int NUM_READERS = 3;
  DeleteQueue queue;
  std::vector<DeleteCursor> cursors;
  for (int i = 0; i < NUM_READERS; ++i) cursors.push_back(queue.cursor());
  auto weight = testing::term_weight(s_.schema, Term::from_field_u64(s_.id, 1));
  std::vector<std::vector<Opstamp>> seen(NUM_READERS);
  std::vector<std::thread> readers;
  for (int i = 0; i < NUM_READERS; ++i) {
    readers.emplace_back([&, i] {
      DeleteCursor& cursor = cursors[static_cast<size_t>(i)];
      while (seen[static_cast<size_t>(i)].size() < NUM_OPS) {
        if (const DeleteOperation* op = cursor.get()) {
          seen[static_cast<size_t>(i)].push_back(op->opstamp);
          cursor.advance();
        } else {
          std::this_thread::yield();
        }
      }
    });
  }
  for (Opstamp i = 0; i < NUM_OPS; ++i) queue.push(DeleteOperation{i, weight});
  for (auto& t : readers) t.join();
  std::vector<Opstamp> expected(NUM_OPS);
  for (Opstamp i = 0; i < NUM_OPS; ++i) expected[i] = i;
  for (const auto& s : seen) EXPECT_EQ(s, expected);
}

// A long chain of blocks held by one old cursor is released without
// recursing once per block.
TEST_F(DeleteQueueTest, ReleasingALongChainIsNotRecursive) {
  DeleteQueue queue;
  auto weight = testing::term_weight(s_.schema, Term::from_field_u64(s_.id, 1));
  auto old = std::make_unique<DeleteCursor>(queue.cursor());
  DeleteCursor walker = queue.cursor();
  for (Opstamp i = 0; i < 200000; ++i) {
    queue.push(DeleteOperation{i, weight});
    ASSERT_NE(walker.get(), nullptr);  // links one block per operation
    walker.advance();
  }
  old.reset();
  EXPECT_EQ(walker.get(), nullptr);
}

// Deletes reach a segment by opstamp: documents stamped before a delete go,
// documents stamped after it stay, and only operations up to the target are
// applied.
TEST_F(DeleteQueueTest, ComputeDeletedBitsetComparesOpstamps) {
  Index index = IndexBuilder().schema(s_.schema).create(std::make_unique<RamDirectory>()).value();
  // Documents id 0..5 with opstamps 10, 12, 14, 16, 18, 20; groups 0,1,0,1,0,1.
  std::vector<indexer::AddOperation> adds;
  std::vector<Opstamp> doc_opstamps;
  for (uint64_t id = 0; id < 6; ++id) {
    adds.push_back({10 + 2 * id, testing::make_doc(s_, id, id % 2)});
    doc_opstamps.push_back(10 + 2 * id);
  }
  auto meta = indexer::write_segment(index, adds);
  ASSERT_TRUE(meta.has_value()) << meta.error().to_string();
  const Segment segment = index.segment(*meta);
  auto reader = SegmentReader::open(segment).value();

  struct Case {
    const char* name;
    std::vector<std::pair<Opstamp, Term>> deletes;
    Opstamp target;
    std::vector<DocId> expected_deleted;
    size_t expected_left_in_cursor;
  };
  const Case cases[] = {
      {"group 0 deleted at 15 keeps the later group-0 document",
       {{15, Term::from_field_u64(s_.group, 0)}}, 100, {0, 2}, 0},
      {"a delete stamped after every document removes all it matches",
       {{21, Term::from_field_u64(s_.group, 1)}}, 100, {1, 3, 5}, 0},
      {"a delete stamped before every document removes nothing",
       {{9, Term::from_field_u64(s_.group, 1)}}, 100, {}, 0},
      {"operations beyond the target stay in the cursor",
       {{13, Term::from_field_u64(s_.id, 0)}, {19, Term::from_field_u64(s_.id, 4)}}, 15, {0}, 1},
      {"a term no document holds", {{30, Term::from_field_u64(s_.id, 77)}}, 100, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeleteQueue queue;
    DeleteCursor cursor = queue.cursor();
    for (const auto& [stamp, term] : c.deletes) {
      queue.push(DeleteOperation{stamp, testing::term_weight(s_.schema, term)});
    }
    BitSet alive = BitSet::with_max_value_and_full(6);
    auto applied = compute_deleted_bitset(alive, *reader, cursor, doc_opstamps, c.target);
    ASSERT_TRUE(applied.has_value()) << applied.error().to_string();
    EXPECT_TRUE(*applied);
    std::vector<DocId> deleted;
    for (DocId doc = 0; doc < 6; ++doc) {
      if (!alive.contains(doc)) deleted.push_back(doc);
    }
    EXPECT_EQ(deleted, c.expected_deleted);
    EXPECT_EQ(drain(cursor).size(), c.expected_left_in_cursor);
  }
}

// advance_deletes on an existing segment: writes a ".del" named after the
// target, keeps earlier deletes, and does nothing when nothing new is
// deleted or the target is already reached.
TEST_F(DeleteQueueTest, AdvanceDeletesWritesADeleteFileOnlyWhenDeletesGrow) {
  Index index = IndexBuilder().schema(s_.schema).create(std::make_unique<RamDirectory>()).value();
  std::vector<indexer::AddOperation> adds;
  for (uint64_t id = 0; id < 5; ++id) adds.push_back({id, testing::make_doc(s_, id, id % 2)});
  const SegmentMeta meta = indexer::write_segment(index, adds).value();
  DeleteQueue queue;
  SegmentEntry entry(meta, queue.cursor(), std::nullopt);

  // Nothing pending: nothing happens.
  ASSERT_TRUE(advance_deletes(index, entry, 10).has_value());
  EXPECT_FALSE(entry.meta().deletes().has_value());

  queue.push(DeleteOperation{11, testing::term_weight(s_.schema, Term::from_field_u64(s_.id, 1))});
  queue.push(DeleteOperation{13, testing::term_weight(s_.schema, Term::from_field_u64(s_.id, 3))});
  ASSERT_TRUE(advance_deletes(index, entry, 12).has_value());
  ASSERT_TRUE(entry.meta().deletes().has_value());
  EXPECT_EQ(entry.meta().deletes()->num_deleted_docs, 1u);
  EXPECT_EQ(entry.meta().deletes()->opstamp, 12u);
  EXPECT_EQ(testing::alive_ids(index.segment(entry.meta()), s_.id),
            (std::vector<uint64_t>{0, 2, 3, 4}));

  // A delete of an already deleted document does not grow the count.
  queue.push(DeleteOperation{14, testing::term_weight(s_.schema, Term::from_field_u64(s_.id, 1))});
  SegmentEntry copy = entry;
  ASSERT_TRUE(advance_deletes(index, entry, 13).has_value());
  EXPECT_EQ(entry.meta().deletes()->num_deleted_docs, 2u);
  EXPECT_EQ(entry.meta().deletes()->opstamp, 13u);
  ASSERT_TRUE(advance_deletes(index, entry, 15).has_value());
  EXPECT_EQ(entry.meta().deletes()->opstamp, 13u) << "no new delete file for a repeated delete";
  EXPECT_EQ(testing::alive_ids(index.segment(entry.meta()), s_.id),
            (std::vector<uint64_t>{0, 2, 4}));
  // The copy still stands where it was; its deletes are the old file's.
  EXPECT_EQ(copy.meta().deletes()->opstamp, 12u);
}

}  // namespace
}  // namespace morvane::writer
