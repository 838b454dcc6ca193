// The segment registers and manager (which register holds a set of ids,
// starting and ending merges), the merge-operation inventory, and the
// segment updater's refusal once killed.
#include "morvane/writer/segment_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "morvane/directory/ram_directory.h"
#include "morvane/writer/index_writer.h"
#include "morvane/writer/merge_operation.h"
#include "morvane/writer/test_support.h"

namespace morvane::writer {
namespace {

// The fixture's entries all get their metas from registry_ and their delete cursors from queue_,
// so the entries of one test share a registry and a queue.
class SegmentManagerTest : public ::testing::Test {
 protected:
  // Each call generates a fresh SegmentId, so two entries with the same max_doc are still
  // different segments (u1 and merged below both have max_doc 3).
  SegmentEntry entry(uint32_t max_doc) {
    return SegmentEntry(registry_->new_segment_meta(SegmentId::generate(), max_doc), queue_.cursor(),
                        std::nullopt);
  }
  std::shared_ptr<SegmentMetaRegistry> registry_ = SegmentMetaRegistry::create();
  DeleteQueue queue_;
};

// Two committed and two uncommitted segments; every case checks that segments_status and
// start_merge agree on which register holds the ids.
TEST_F(SegmentManagerTest, StatusOfASetOfIds) {
  const SegmentEntry c1 = entry(1), c2 = entry(2), u1 = entry(3), u2 = entry(4);
  const SegmentId stranger = SegmentId::generate();
  SegmentManager manager({c1, c2});
  manager.add_segment(u1);
  manager.add_segment(u2);
  struct Case {
    const char* name;
    std::vector<SegmentId> ids;
    std::optional<SegmentsStatus> expected;
  };
  // "all committed" lists c2 before c1, so the index-by-index check below shows that start_merge
  // returns the entries in the order of the request.
  const Case cases[] = {
      {"all uncommitted", {u1.segment_id(), u2.segment_id()}, SegmentsStatus::Uncommitted},
      {"all committed", {c2.segment_id(), c1.segment_id()}, SegmentsStatus::Committed},
      {"mixed", {c1.segment_id(), u1.segment_id()}, std::nullopt},
      {"unknown", {stranger}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(manager.segments_status(c.ids), c.expected);
    // start_merge is const and leaves the sources in place, so every case runs against the same
    // four registered segments.
    auto started = manager.start_merge(c.ids);
    if (c.expected) {
      ASSERT_TRUE(started.has_value());
      ASSERT_EQ(started->size(), c.ids.size());
      for (size_t i = 0; i < c.ids.size(); ++i) EXPECT_EQ((*started)[i].segment_id(), c.ids[i]);
    } else {
      // A mixed or unknown set is found in neither register as a whole, and start_merge then fails
      // with the InvalidArgument message quoted in the header.
      ASSERT_FALSE(started.has_value());
      EXPECT_EQ(started.error().to_string(),
                MorvaneError(MorvaneError::InvalidArgument{
                                 "Merge operation sent for segments that are not all uncommitted "
                                 "or committed."})
                    .to_string());
    }
  }
}

TEST_F(SegmentManagerTest, EndMergeReplacesTheSourcesInTheirRegister) {
  const SegmentEntry c1 = entry(1), c2 = entry(2), u1 = entry(3);
  SegmentManager manager({c1, c2});
  manager.add_segment(u1);
  const SegmentEntry merged = entry(3);
  const SegmentId sources[] = {c1.segment_id(), c2.segment_id()};
  // Both sources are committed, so the merged entry replaces them there: the committed register
  // goes from 2 to 1 entries and u1 stays uncommitted.
  auto status = manager.end_merge(sources, merged);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, SegmentsStatus::Committed);
  auto committed = manager.committed_segment_metas();
  ASSERT_EQ(committed.size(), 1u);
  EXPECT_EQ(committed[0].id(), merged.segment_id());
  EXPECT_EQ(manager.uncommitted_segment_metas().size(), 1u);

  // Sources that are gone (a merge ending twice) are refused.
  auto again = manager.end_merge(sources, std::nullopt);
  // c1 and c2 were removed by the first end_merge, so neither register contains them all and the
  // call fails.
  ASSERT_FALSE(again.has_value());
  EXPECT_TRUE(again.error().to_string().find("could not be found in the SegmentManager") !=
              std::string::npos);

  // A merge without a result removes its sources.
  const SegmentId uncommitted[] = {u1.segment_id()};
  // With no merged entry the source simply goes, taking the uncommitted register from 1 to 0.
  ASSERT_EQ(manager.end_merge(uncommitted, std::nullopt).value(), SegmentsStatus::Uncommitted);
  EXPECT_TRUE(manager.uncommitted_segment_metas().empty());

  // A commit makes the given entries the committed register.
  manager.add_segment(entry(5));
  // segment_entries returns merged (committed) then entry(5) (uncommitted); committing both gives
  // 2 committed and an empty uncommitted register.
  manager.commit(manager.segment_entries());
  EXPECT_EQ(manager.committed_segment_metas().size(), 2u);
  EXPECT_TRUE(manager.uncommitted_segment_metas().empty());
}

// An operation's ids stay in the inventory while any copy of it lives; the copy at 171 does not
// raise num_live above 2.
TEST_F(SegmentManagerTest, MergeOperationsHoldTheirSegmentsWhileTheyLive) {
  auto inventory = std::make_shared<MergeOperationInventory>();
  const SegmentId a = SegmentId::generate(), b = SegmentId::generate(), c = SegmentId::generate();
  auto first = std::make_optional<MergeOperation>(inventory, 7, std::vector<SegmentId>{a, b});
  {
    MergeOperation second(inventory, 8, {c});
    MergeOperation copy = second;
    EXPECT_EQ(inventory->segments_in_merge(), (std::set<SegmentId>{a, b, c}));
    EXPECT_EQ(inventory->num_live(), 2u);
  }
  // Leaving the scope destroys second and its copy, so only a and b remain in merge.
  EXPECT_EQ(inventory->segments_in_merge(), (std::set<SegmentId>{a, b}));
  EXPECT_EQ(first->target_opstamp(), 7u);
  first.reset();
  // wait_until_none_live returns once first, the last live operation, is gone.
  inventory->wait_until_none_live();
  EXPECT_TRUE(inventory->segments_in_merge().empty());
}

// Reading the segments in merge while operations end on another thread:
// the last reference to an operation may be released by the reader.
TEST_F(SegmentManagerTest, ReadingTheInventoryWhileOperationsEndDoesNotDeadlock) {
  auto inventory = std::make_shared<MergeOperationInventory>();
  std::atomic<bool> done{false};
  // Reads the inventory in a loop while the main thread creates and destroys operations; the test
  // passes by finishing.
  std::thread reader([&] {
    size_t seen = 0;
    while (!done.load()) seen += inventory->segments_in_merge().size();
    EXPECT_GE(seen, 0u);
  });
  size_t created = 0;
  // Each operation registers and unregisters within one loop iteration, racing the reader 20000
  // times.
  for (int i = 0; i < 20000; ++i) {
    MergeOperation operation(inventory, static_cast<Opstamp>(i), {SegmentId::generate()});
    ++created;
  }
  done.store(true);
  reader.join();
  inventory->wait_until_none_live();
  EXPECT_EQ(created, 20000u);
  EXPECT_EQ(inventory->num_live(), 0u);
}

// After one successful commit, kill clears the alive flag; schedule_commit then fails in
// schedule_task before queuing anything.
TEST(SegmentUpdaterTest, AKilledUpdaterRefusesTasks) {
  testing::IdSchema s = testing::make_id_schema();
  Index index = IndexBuilder().schema(s.schema).create(std::make_unique<RamDirectory>()).value();
  auto writer = IndexWriter::create_with_threads(index, 1, 20'000'000);
  ASSERT_TRUE(writer.has_value());
  ASSERT_TRUE(writer->add_document(testing::make_doc(s, 1, 0)));
  ASSERT_TRUE(writer->commit());
  writer->segment_updater().kill();
  auto commit = writer->commit();
  ASSERT_FALSE(commit.has_value());
  EXPECT_EQ(commit.error().to_string(),
            MorvaneError(MorvaneError::SystemError{"Segment updater killed"}).to_string());
  // The commit made before the kill stays readable: only document 1 is committed.
  EXPECT_EQ(testing::committed_ids(index, s.id), (std::vector<uint64_t>{1}));
}

}  // namespace
}  // namespace morvane::writer
