// The index writer through its public operations: thread budgets, commits
// (empty ones, opstamps across writers, the metadata file), deletes ordered
// by opstamp, merges through the segment updater, the writer lock in this
// process and from another one, and the faults a writer must survive or
// report: commit durability order, failed merges, failed workers.
#include "morvane/writer/index_writer.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <thread>

#include "morvane/common/sync_point.h"
#include "morvane/directory/mmap_directory.h"
#include "morvane/directory/ram_directory.h"
#include "morvane/directory/test_util.h"
#include "morvane/merger/merge_policy.h"
#include "morvane/writer/faulty_directory.h"
#include "morvane/writer/test_support.h"

// Declared so that probe_from_child can copy this process's whole environment into the child's,
// after the probe variable.
extern char** environ;

namespace morvane::writer {
namespace {

using morvane::testing::TempDir;
using morvane::testing::wait_until;
using testing::FaultyDirectory;
using testing::IdSchema;
using testing::make_doc;

// Budgets that make one segment per document (the flush margin exceeds the
// budget), or one segment per commit.
constexpr uint64_t TINY_BUDGET = 100'000;
// 20,000,000 bytes leaves 19,000,000 after the 1,000,000-byte flush margin, far more than the few
// small documents of any test here, so nothing flushes before a commit.
constexpr uint64_t LARGE_BUDGET = 20'000'000;

// Proposes no merge ever, so the segments stay as the workers wrote them; tests that count
// segments, or that start merges by hand through the segment updater, depend on that.
class NoMergePolicy final : public merger::MergePolicy {
 public:
  std::vector<merger::MergeCandidate> compute_merge_candidates(
      std::span<const SegmentMeta>) const override {
    return {};
  }
};

// Worked example from the first case: 50,000,000 / 15,000,000 allows 3 threads (3.33 rounded
// down), below the 8 processors, and each gets 50,000,000 / 3 = 16,666,666. With 2 processors the
// processor count limits it to 2 threads of 25,000,000. 400,000,000 on 32 processors would allow
// 26 threads by budget but is capped at MAX_NUM_THREADS, giving 8 × 50,000,000.
TEST(ThreadBudgetTest, DerivesThreadsAndPerThreadBudgets) {
  struct Case {
    const char* name;
    uint64_t budget;
    size_t processors;
    std::optional<ThreadBudget> expected;
  };
  // The two failing cases hit each bound: 14,999,999 cannot fund even one thread at the minimum,
  // and 5,000,000,000 on 1 processor puts one thread above MEMORY_BUDGET_NUM_BYTES_MAX.
  const Case cases[] = {
      {"the service budget on 8 processors", 50'000'000, 8, ThreadBudget{3, 16'666'666}},
      {"the service budget on 4 processors", 50'000'000, 4, ThreadBudget{3, 16'666'666}},
      {"the service budget on 2 processors", 50'000'000, 2, ThreadBudget{2, 25'000'000}},
      {"the service budget on 1 processor", 50'000'000, 1, ThreadBudget{1, 50'000'000}},
      {"at most 8 threads", 400'000'000, 32, ThreadBudget{8, 50'000'000}},
      {"exactly the minimum", 15'000'000, 4, ThreadBudget{1, 15'000'000}},
      {"one byte below the minimum", 14'999'999, 4, std::nullopt},
      {"above the maximum per thread", 5'000'000'000, 1, std::nullopt},
  };
  for (const Case& c : cases) {
    // Names the case in any failure message, since every case runs inside one test.
    SCOPED_TRACE(c.name);
    auto budget = compute_thread_budget(c.budget, c.processors);
    if (c.expected) {
      // Prints the error text when a case expected to succeed fails.
      ASSERT_TRUE(budget.has_value()) << budget.error().to_string();
      EXPECT_EQ(*budget, *c.expected);
    } else {
      ASSERT_FALSE(budget.has_value());
      EXPECT_TRUE(budget.error().is<MorvaneError::InvalidArgument>());
    }
  }
}

class IndexWriterTest : public ::testing::Test {
 protected:
  // In-memory by default; tests that inject faults or need real lock files across processes pass
  // their own directory. EXPECT_TRUE rather than ASSERT_TRUE because gtest's ASSERT macros only
  // work in functions returning void.
  Index make_index(std::unique_ptr<Directory> directory = std::make_unique<RamDirectory>()) {
    auto index = IndexBuilder().schema(s_.schema).create(std::move(directory));
    EXPECT_TRUE(index.has_value()) << index.error().to_string();
    return std::move(index).value();
  }
  IndexWriter make_writer(const Index& index, size_t threads, uint64_t budget,
                          std::shared_ptr<const merger::MergePolicy> policy = nullptr) {
    auto writer = IndexWriter::create_with_threads(index, threads, budget, std::move(policy));
    EXPECT_TRUE(writer.has_value()) << writer.error().to_string();
    return std::move(writer).value();
  }
  // The id values of the documents in the last commit, read through the id field of the test
  // schema.
  std::vector<uint64_t> committed_ids(const Index& index) {
    return testing::committed_ids(index, s_.id);
  }

  // The test schema with the id, group and stored_only fields that documents and delete terms
  // refer to.
  IdSchema s_ = testing::make_id_schema();
};

// Even with nothing to write, each commit takes a fresh, larger opstamp, and meta.json records it
// with an empty segment list.
TEST_F(IndexWriterTest, CommitWithNoDocumentsStillCommits) {
  Index index = make_index();
  IndexWriter writer = make_writer(index, 2, LARGE_BUDGET);
  auto first = writer.commit();
  ASSERT_TRUE(first.has_value()) << first.error().to_string();
  auto second = writer.commit();
  ASSERT_TRUE(second.has_value()) << second.error().to_string();
  EXPECT_GT(*second, *first);
  auto meta = index.load_metas();
  ASSERT_TRUE(meta.has_value());
  EXPECT_EQ(meta->opstamp, *second);
  EXPECT_TRUE(meta->segments.empty());
  EXPECT_EQ(writer.commit_opstamp(), *second);
}

// Three workers start as numbers 0 to 2; the count never resets, so the replacements started by
// the commit continue from 3.
TEST_F(IndexWriterTest, WorkersAreNumberedAcrossCommits) {
  Index index = make_index();
  IndexWriter writer = make_writer(index, 3, LARGE_BUDGET);
  EXPECT_EQ(writer.worker_names(), (std::vector<std::string>{
                                       "thrd-morvane-index0", "thrd-morvane-index1",
                                       "thrd-morvane-index2"}));
  ASSERT_TRUE(writer.commit().has_value());
  // A commit joins every worker and starts a replacement for each.
  EXPECT_EQ(writer.worker_names(), (std::vector<std::string>{
                                       "thrd-morvane-index3", "thrd-morvane-index4",
                                       "thrd-morvane-index5"}));
}

// Three adds take stamps before the commit, and the commit itself takes `committed`. Document 9 is
// discarded when the first writer is destroyed. The new writer starts counting at the committed
// opstamp, so document 4 receives exactly `committed`, and only ids 0, 1, 2 and 4 end up
// committed.
TEST_F(IndexWriterTest, FirstOpstampOfANewWriterEqualsTheLastCommitOpstamp) {
  Index index = make_index();
  Opstamp committed = 0;
  {
    IndexWriter writer = make_writer(index, 1, LARGE_BUDGET);
    for (uint64_t id = 0; id < 3; ++id) ASSERT_TRUE(writer.add_document(make_doc(s_, id, 0)));
    committed = writer.commit().value();
    // Stamps taken after the commit are not recorded anywhere.
    ASSERT_TRUE(writer.add_document(make_doc(s_, 9, 0)));
  }
  IndexWriter writer = make_writer(index, 1, LARGE_BUDGET);
  EXPECT_EQ(writer.commit_opstamp(), committed);
  auto opstamp = writer.add_document(make_doc(s_, 4, 0));
  ASSERT_TRUE(opstamp.has_value());
  EXPECT_EQ(*opstamp, committed);
  ASSERT_TRUE(writer.commit());
  EXPECT_EQ(committed_ids(index), (std::vector<uint64_t>{0, 1, 2, 4}));
}

// Scripts of adds, deletes and commits; the final commit must hold exactly
// the documents that no later delete matched. Each runs with one segment
// per document (deletes applied at commit time to finished segments) and
// with one segment per commit (deletes applied to a segment as it is
// built, by the opstamps of its documents).
TEST_F(IndexWriterTest, DeletesRemoveOnlyDocumentsAddedBeforeThem) {
  // For Add and DeleteId, `value` is the document id and `group` its group. DeleteGroup reads the
  // group from `value`, so {K::DeleteGroup, 5} deletes group 5.
  struct Step {
    enum class Kind { Add, DeleteId, DeleteGroup, Commit } kind;
    uint64_t value = 0;
    uint64_t group = 0;
  };
  using K = Step::Kind;
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<uint64_t> expected;
  };
  // Trace of "deletes on both sides of a commit": deleting group 1 removes id 1. After the commit,
  // deleting group 2 removes the committed id 2 and the uncommitted id 4, but not id 5, which is
  // added afterwards. That leaves {3, 5}. In "a repeated delete", the second delete matches
  // nothing new, and the re-added id 1 survives.
  const Case cases[] = {
      {"add, delete, add the same term again",
       {{K::Add, 1, 5}, {K::Add, 2, 5}, {K::DeleteGroup, 5}, {K::Add, 3, 5}},
       {3}},
      {"a delete of a committed document",
       {{K::Add, 1, 0}, {K::Add, 2, 0}, {K::Commit}, {K::DeleteId, 1}},
       {2}},
      {"a delete before any document deletes nothing",
       {{K::DeleteGroup, 0}, {K::Add, 1, 0}, {K::Add, 2, 0}},
       {1, 2}},
      {"deletes on both sides of a commit",
       {{K::Add, 1, 1}, {K::Add, 2, 2}, {K::DeleteGroup, 1}, {K::Commit}, {K::Add, 3, 1},
        {K::Add, 4, 2}, {K::DeleteGroup, 2}, {K::Add, 5, 2}},
       {3, 5}},
      {"a repeated delete", {{K::Add, 1, 0}, {K::DeleteId, 1}, {K::DeleteId, 1}, {K::Add, 1, 0}}, {1}},
  };
  // Both budgets run every script, so both ways of applying deletes must give the same committed
  // ids.
  for (const uint64_t budget : {TINY_BUDGET, LARGE_BUDGET}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (budget == TINY_BUDGET ? " (small segments)" : " (one segment)"));
      Index index = make_index();
      // One thread keeps the documents in the order of their opstamps, and NoMergePolicy stops the
      // TINY_BUDGET segments from merging while the script runs.
      IndexWriter writer = make_writer(index, 1, budget, std::make_shared<NoMergePolicy>());
      for (const Step& step : c.steps) {
        switch (step.kind) {
          case K::Add: ASSERT_TRUE(writer.add_document(make_doc(s_, step.value, step.group))); break;
          case K::DeleteId: writer.delete_term(Term::from_field_u64(s_.id, step.value)); break;
          case K::DeleteGroup: writer.delete_term(Term::from_field_u64(s_.group, step.value)); break;
          case K::Commit: ASSERT_TRUE(writer.commit()); break;
        }
      }
      // The closing commit makes every step of the script visible to committed_ids, including
      // steps after the script's last Commit.
      auto committed = writer.commit();
      ASSERT_TRUE(committed.has_value()) << committed.error().to_string();
      EXPECT_EQ(committed_ids(index), c.expected);
    }
  }
}

// stored_only is not indexed, so no weight can be built and nothing is queued. The opstamp is
// still taken: the delete gets added + 1, the next add gets deleted + 1, and both documents
// survive.
TEST_F(IndexWriterTest, DeleteTermOnAFieldThatIsNotIndexedStillTakesAnOpstamp) {
  Index index = make_index();
  IndexWriter writer = make_writer(index, 1, LARGE_BUDGET);
  const Opstamp added = writer.add_document(make_doc(s_, 1, 0)).value();
  const Opstamp deleted = writer.delete_term(Term::from_field_u64(s_.stored_only, 1));
  EXPECT_EQ(deleted, added + 1);
  EXPECT_EQ(writer.add_document(make_doc(s_, 2, 0)).value(), deleted + 1);
  ASSERT_TRUE(writer.commit());
  EXPECT_EQ(committed_ids(index), (std::vector<uint64_t>{1, 2}));
}

// Four commits of 1, 3, 2 and 5 documents make four segments. The default policy does not merge
// four segments (the next test needs eight), so meta.json must list them by max_doc in descending
// order.
TEST_F(IndexWriterTest, MetaJsonListsSegmentsLargestFirstAndEndsWithANewline) {
  Index index = make_index();
  IndexWriter writer = make_writer(index, 1, LARGE_BUDGET);
  uint64_t id = 0;
  for (int size : {1, 3, 2, 5}) {
    for (int i = 0; i < size; ++i) ASSERT_TRUE(writer.add_document(make_doc(s_, id++, 0)));
    ASSERT_TRUE(writer.commit());
  }
  // Reads the raw bytes of the metadata file, so that the formatting can be checked and not only
  // the parsed content.
  auto bytes = index.directory().atomic_read("meta.json");
  ASSERT_TRUE(bytes.has_value());
  const std::string text(bytes->begin(), bytes->end());
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  // A newline followed by two spaces and a quote only occurs in indented JSON, so this finds
  // indentation without depending on key order.
  EXPECT_NE(text.find("\n  \""), std::string::npos) << "pretty-printed";
  std::vector<uint32_t> max_docs;
  const nlohmann::json parsed = nlohmann::json::parse(text);
  for (const auto& segment : parsed["segments"]) {
    max_docs.push_back(segment["max_doc"].get<uint32_t>());
  }
  EXPECT_EQ(max_docs, (std::vector<uint32_t>{5, 3, 2, 1}));
}

// With TINY_BUDGET every document becomes its own segment under the default merge policy: seven
// stay apart, and the eighth triggers one merge into an 8-document segment.
TEST_F(IndexWriterTest, EightSmallUncommittedSegmentsMergeWhenTheEighthArrivesSevenDoNot) {
  Index index = make_index();
  IndexWriter writer = make_writer(index, 1, TINY_BUDGET);
  const SegmentUpdater& updater = writer.segment_updater();
  for (uint64_t id = 0; id < 7; ++id) ASSERT_TRUE(writer.add_document(make_doc(s_, id, 0)));
  // Segments arrive from the worker asynchronously; wait until all seven are registered before
  // checking that no merge starts.
  ASSERT_TRUE(wait_until([&] { return updater.uncommitted_segment_metas().size() == 7; }));
  // Any merge that seven segments could trigger has finished by now, so the count of 7 shows that
  // no merge took place.
  writer.wait_merging_threads();
  EXPECT_EQ(updater.uncommitted_segment_metas().size(), 7u);

  ASSERT_TRUE(writer.add_document(make_doc(s_, 7, 0)));
  ASSERT_TRUE(wait_until([&] {
    auto metas = updater.uncommitted_segment_metas();
    return metas.size() == 1 && metas[0].max_doc() == 8;
  })) << updater.uncommitted_segment_metas().size() << " segments";
  ASSERT_TRUE(writer.commit());
  EXPECT_EQ(committed_ids(index), (std::vector<uint64_t>{0, 1, 2, 3, 4, 5, 6, 7}));
}

// Each document is its own segment. The group-3 delete empties four of them, and only the segment
// of id 9 keeps a live document.
TEST_F(IndexWriterTest, AMergeOfSegmentsWhoseDocumentsAreAllDeletedLeavesNoSegment) {
  Index index = make_index();
  IndexWriter writer = make_writer(index, 1, TINY_BUDGET, std::make_shared<NoMergePolicy>());
  for (uint64_t id = 0; id < 4; ++id) ASSERT_TRUE(writer.add_document(make_doc(s_, id, 3)));
  ASSERT_TRUE(writer.add_document(make_doc(s_, 9, 1)));
  writer.delete_term(Term::from_field_u64(s_.group, 3));
  ASSERT_TRUE(writer.commit());
  const SegmentUpdater& updater = writer.segment_updater();
  std::vector<SegmentId> deleted_ids;
  for (const SegmentMeta& meta : updater.committed_segment_metas()) {
    if (meta.num_docs() == 0) deleted_ids.push_back(meta.id());
  }
  ASSERT_EQ(deleted_ids.size(), 4u);
  // Merges exactly the four emptied segments, as of the last saved opstamp.
  auto receiver = updater.start_merge(deleted_ids, updater.last_saved_opstamp());
  ASSERT_TRUE(receiver.has_value()) << receiver.error().to_string();
  // Three layers: the outer result is the receiver's, the middle one the merge's, and the optional
  // is empty when the merge produced no segment, because every source document was deleted.
  auto result = receiver->wait();
  ASSERT_TRUE(result.has_value());
  ASSERT_TRUE(result->has_value()) << result->error().to_string();
  EXPECT_FALSE(result->value().has_value()) << "no merged segment";
  auto meta = index.load_metas().value();
  ASSERT_EQ(meta.segments.size(), 1u);
  EXPECT_EQ(committed_ids(index), (std::vector<uint64_t>{9}));
}

// The merge is parked inside the directory at its first file write. Meanwhile a delete is
// committed. Once released, the merge must still carry that delete into the segment it produces.
TEST_F(IndexWriterTest, ADeleteCommittedWhileAMergeRunsReachesTheMergedSegment) {
  auto faulty = std::make_unique<FaultyDirectory>(std::make_unique<RamDirectory>());
  auto state = faulty->state();
  Index index = make_index(std::move(faulty));
  IndexWriter writer = make_writer(index, 1, TINY_BUDGET, std::make_shared<NoMergePolicy>());
  for (uint64_t id = 0; id < 4; ++id) ASSERT_TRUE(writer.add_document(make_doc(s_, id, 0)));
  ASSERT_TRUE(writer.commit());
  const SegmentUpdater& updater = writer.segment_updater();
  std::vector<SegmentId> ids;
  for (const SegmentMeta& meta : updater.committed_segment_metas()) ids.push_back(meta.id());
  ASSERT_EQ(ids.size(), 4u);

  // Hold the merge when it creates its first file.
  {
    // From here on, writes matching "merge_thread_" block inside the faulty directory until the
    // pattern is cleared, and each one increments `held`.
    std::lock_guard lock(state->mu);
    state->hold_writes_on = "merge_thread_";
  }
  auto receiver = updater.start_merge(ids, updater.last_saved_opstamp());
  ASSERT_TRUE(receiver.has_value()) << receiver.error().to_string();
  {
    std::unique_lock lock(state->mu);
    // Waits up to 10 seconds for the merge to be parked, so the delete below certainly commits
    // while it is running.
    ASSERT_TRUE(state->cv.wait_for(lock, std::chrono::seconds(10), [&] { return state->held == 1; }));
  }
  writer.delete_term(Term::from_field_u64(s_.id, 2));
  // The commit completes even though the merge is stuck, and id 2 is already gone from the
  // committed view.
  ASSERT_TRUE(writer.commit());
  EXPECT_EQ(committed_ids(index), (std::vector<uint64_t>{0, 1, 3}));
  {
    std::lock_guard lock(state->mu);
    // The pattern is cleared under the lock before notifying, so the woken write sees the empty
    // pattern and does not block again.
    state->hold_writes_on.clear();
  }
  state->cv.notify_all();
  auto result = receiver->wait();
  ASSERT_TRUE(result.has_value());
  ASSERT_TRUE(result->has_value()) << result->error().to_string();
  ASSERT_TRUE(result->value().has_value());
  const SegmentMeta merged = *result->value();
  // The merged segment holds all 4 source documents, one of them marked deleted.
  EXPECT_EQ(merged.max_doc(), 4u);
  EXPECT_EQ(merged.num_docs(), 3u) << "the delete committed meanwhile applies to the merged segment";
  auto meta = index.load_metas().value();
  ASSERT_EQ(meta.segments.size(), 1u);
  // The merge's end replaced all four sources in meta.json with the merged segment.
  EXPECT_EQ(meta.segments[0].id(), merged.id());
  EXPECT_EQ(committed_ids(index), (std::vector<uint64_t>{0, 1, 3}));
}

// An end-of-merge task queued before the updater is killed (as at writer
// shutdown) still runs, but its metadata is no longer saved: "meta.json"
// keeps naming the merge's sources, so no garbage collection may delete
// their files.
TEST_F(IndexWriterTest, AMergeEndedAfterTheKillLeavesTheFilesMetaJsonNames) {
  auto faulty = std::make_unique<FaultyDirectory>(std::make_unique<RamDirectory>());
  auto state = faulty->state();
  Index index = make_index(std::move(faulty));
  IndexWriter writer = make_writer(index, 1, TINY_BUDGET, std::make_shared<NoMergePolicy>());
  for (uint64_t id = 0; id < 4; ++id) ASSERT_TRUE(writer.add_document(make_doc(s_, id, 0)));
  ASSERT_TRUE(writer.commit());
  const SegmentUpdater& updater = writer.segment_updater();
  std::vector<SegmentId> ids;
  for (const SegmentMeta& meta : updater.committed_segment_metas()) ids.push_back(meta.id());
  ASSERT_EQ(ids.size(), 4u);

  // Hold the updater thread inside a commit (at the delete file it writes),
  // so that the merge's end task queues behind it.
  {
    // The commit's delete-file write matches this prefix, so the updater thread blocks inside the
    // commit.
    std::lock_guard lock(state->mu);
    state->hold_writes_on = "segment_updat";
  }
  writer.delete_term(Term::from_field_u64(s_.id, 2));
  // The commit runs on its own thread, because it blocks until the directory releases it; its
  // result is ignored.
  std::thread committer([&] { (void)writer.commit(); });
  {
    std::unique_lock lock(state->mu);
    ASSERT_TRUE(state->cv.wait_for(lock, std::chrono::seconds(10), [&] { return state->held == 1; }));
  }
  // Records sync points from here on, so the wait below can see when the end-of-merge task has
  // been queued behind the held commit.
  SyncPointRecorder recorder;
  auto receiver = updater.start_merge(ids, updater.last_saved_opstamp());
  ASSERT_TRUE(receiver.has_value()) << receiver.error().to_string();
  ASSERT_TRUE(recorder.wait_for(END_MERGE_QUEUED_SYNC_POINT, 1, std::chrono::seconds(10)));
  // The kill comes after the end task is queued but before it runs, which is the order this test
  // needs.
  updater.kill();
  {
    std::lock_guard lock(state->mu);
    state->hold_writes_on.clear();
  }
  state->cv.notify_all();
  // Both the held commit and the merge's end task now finish after the kill.
  committer.join();
  (void)receiver->wait();

  const IndexMeta meta = index.load_metas().value();
  ASSERT_EQ(meta.segments.size(), 4u) << "no metadata is saved after the kill";
  for (const SegmentMeta& segment : meta.segments) {
    for (const std::string& file : segment.list_files()) {
      // The delete-file name is listed even for a segment without deletes.
      if (segment.num_deleted_docs() == 0 && file.ends_with(".del")) continue;
      SCOPED_TRACE(file);
      auto exists = index.directory().exists(file);
      ASSERT_TRUE(exists.has_value());
      EXPECT_TRUE(exists.value());
    }
  }
  // The delete of id 2 was never saved either: the commit carrying it was still held when the
  // updater was killed.
  EXPECT_EQ(committed_ids(index), (std::vector<uint64_t>{0, 1, 2, 3}));
}

// A writer that crashed after writing a delete file and before committing
// it leaves the file behind; the next writer counts opstamps again from the
// last commit and names its delete file the same. It replaces the leftover.
TEST_F(IndexWriterTest, ADeleteFileLeftByACrashedWriterIsReplaced) {
  Index index = make_index();
  Opstamp committed = 0;
  {
    IndexWriter writer = make_writer(index, 1, LARGE_BUDGET);
    for (uint64_t id = 0; id < 3; ++id) ASSERT_TRUE(writer.add_document(make_doc(s_, id, 0)));
    committed = writer.commit().value();
  }
  const SegmentMeta segment = index.load_metas().value().segments.at(0);
  // What the crashed writer left: the delete file of a commit at
  // `committed + 1` that never landed.
  const Segment leftover = index.segment(segment).with_delete_meta(1, committed + 1);
  {
    auto write = leftover.open_write(SegmentComponent::Delete);
    ASSERT_TRUE(write.has_value());
    ASSERT_TRUE((*write)->write_all(std::string_view("stale")));
    // The leftover file is terminated like any finished file, so the new writer meets a complete
    // file with that name.
    ASSERT_TRUE(std::move(**write).terminate());
  }
  IndexWriter writer = make_writer(index, 1, LARGE_BUDGET);
  // The fresh writer counts again from the committed opstamp, so the delete takes `committed` and
  // the commit below takes `committed + 1`, the leftover's stamp.
  EXPECT_EQ(writer.delete_term(Term::from_field_u64(s_.id, 1)), committed);
  auto commit = writer.commit();
  ASSERT_TRUE(commit.has_value()) << commit.error().to_string();
  EXPECT_EQ(*commit, committed + 1) << "the test must hit the same file name";
  // Only id 1 is gone, so the leftover bytes did not replace the real deletes.
  EXPECT_EQ(committed_ids(index), (std::vector<uint64_t>{0, 2}));
}

// Run in a child process by SecondWriterFromAnotherProcessFails: tries to
// open a writer on the directory named by the environment and reports
// through its exit code (0 opened, 3 lock text, 4 other error).
TEST_F(IndexWriterTest, ChildProcessProbe) {
  const char* dir = std::getenv("VESK_WRITER_PROBE_DIR");
  // In a normal test run the variable is unset, and the probe does nothing.
  if (dir == nullptr) GTEST_SKIP() << "only run as a child of the lock test";
  auto index = Index::open_in_dir(dir);
  // std::_Exit ends the child at once with exactly this status, skipping destructors and gtest's
  // own exit handling.
  if (!index) std::_Exit(4);
  auto writer = IndexWriter::create_with_threads(*index, 1, LARGE_BUDGET);
  if (writer) std::_Exit(0);
  const auto* failure = writer.error().get_if<MorvaneError::LockFailure>();
  // Code 3 requires both the LockFailure kind and the exact lock text; any other error gives 4.
  std::_Exit(failure != nullptr && failure->text == INDEX_LOCK_FAILURE_TEXT ? 3 : 4);
}

// Returns the child's exit status, or -1 when the spawn fails or the child does not exit normally
// (for example, killed by a signal).
int probe_from_child(const std::filesystem::path& dir) {
  std::string env = "VESK_WRITER_PROBE_DIR=" + dir.string();
  std::vector<char*> envp;
  // The probe variable comes first, then this process's environment, ending with the null that
  // posix_spawn requires.
  envp.push_back(env.data());
  for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
  envp.push_back(nullptr);
  // On Linux this link names the running test binary, so the child runs the same tests.
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  // Only the probe test runs in the child.
  std::string filter = "--gtest_filter=IndexWriterTest.ChildProcessProbe";
  char* argv[] = {self.data(), filter.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST_F(IndexWriterTest, ASecondWriterFailsWithTheLockTextUntilTheFirstIsDropped) {
  TempDir dir;
  {
    // A directory on disk (not in memory), so the lock is a real file that another process can
    // see.
    Index index = make_index(std::make_unique<MmapDirectory>(MmapDirectory::open(dir.path()).value()));
    // Wrapped in optional, so the first writer can be destroyed mid-scope to release the lock.
    std::optional<IndexWriter> first(make_writer(index, 1, LARGE_BUDGET));
    auto second = IndexWriter::create_with_threads(index, 1, LARGE_BUDGET);
    ASSERT_FALSE(second.has_value());
    const auto* failure = second.error().get_if<MorvaneError::LockFailure>();
    ASSERT_NE(failure, nullptr) << second.error().to_string();
    EXPECT_EQ(failure->text, std::optional<std::string>(INDEX_LOCK_FAILURE_TEXT));
    // The lock attempt failed because the lock was busy, not because of some other lock error.
    EXPECT_TRUE(std::holds_alternative<LockError::LockBusy>(failure->error.variant()));
    // The same from another process, through another handle on the files.
    EXPECT_EQ(probe_from_child(dir.path()), 3);
    // Destruction releases the lock, so the third writer can take it in this same process.
    first.reset();
    auto third = IndexWriter::create_with_threads(index, 1, LARGE_BUDGET);
    EXPECT_TRUE(third.has_value()) << third.error().to_string();
  }
  // The third writer was destroyed at the end of the scope, so the child now opens a writer (exit
  // 0).
  EXPECT_EQ(probe_from_child(dir.path()), 0);
}

// (a) An acknowledged commit survives power loss: every file the new
// "meta.json" names was terminated (made durable) before "meta.json" was
// replaced, with a directory sync in between, and so was each delete file.
TEST_F(IndexWriterTest, EveryFileACommitNamesIsDurableBeforeMetaJsonIsReplaced) {
  auto faulty = std::make_unique<FaultyDirectory>(std::make_unique<RamDirectory>());
  auto state = faulty->state();
  Index index = make_index(std::move(faulty));
  // Two workers with TINY_BUDGET produce many segment files per round, and merges can run between
  // rounds.
  IndexWriter writer = make_writer(index, 2, TINY_BUDGET);
  size_t checked_files = 0;
  size_t checked_deletes = 0;
  for (int round = 0; round < 3; ++round) {
    for (uint64_t id = 0; id < 5; ++id) {
      ASSERT_TRUE(writer.add_document(make_doc(s_, round * 10 + id, id % 2)));
    }
    writer.delete_term(Term::from_field_u64(s_.id, round * 10 + 1));
    ASSERT_TRUE(writer.commit());
    writer.wait_merging_threads();

    std::vector<FaultyDirectory::Event> events;
    {
      std::lock_guard lock(state->mu);
      events = state->events;
    }
    // The last replacement of meta.json and what it names.
    auto last_meta = std::find_if(events.rbegin(), events.rend(), [](const auto& e) {
      return e.kind == FaultyDirectory::Event::Kind::AtomicWrite && e.path == "meta.json";
    });
    ASSERT_NE(last_meta, events.rend());
    // Turns the reverse iterator into a forward index: with 10 events and the last match at index
    // 7, rend - last_meta is 8, minus 1 gives 7.
    const size_t meta_pos = static_cast<size_t>(events.rend() - last_meta) - 1;
    auto meta = index.load_metas().value();
    for (const SegmentMeta& segment : meta.segments) {
      for (const std::string& file : segment.list_files()) {
        auto exists = index.directory().exists(file);
        ASSERT_TRUE(exists.has_value());
        // The segment lists every component name, but only files that exist are checked.
        if (!*exists) continue;  // components this schema does not produce
        // events.size() means "never terminated before meta.json", which fails the ASSERT_LT
        // below.
        size_t terminated = events.size();
        // Keeps the last terminate of the file before meta_pos, because a directory sync must
        // follow that one.
        for (size_t i = 0; i < meta_pos; ++i) {
          if (events[i].kind == FaultyDirectory::Event::Kind::Terminate && events[i].path == file) {
            terminated = i;
          }
        }
        ASSERT_LT(terminated, meta_pos) << file << " not terminated before meta.json";
        bool synced = false;
        for (size_t i = terminated + 1; i < meta_pos; ++i) {
          synced |= events[i].kind == FaultyDirectory::Event::Kind::Sync;
        }
        EXPECT_TRUE(synced) << "no directory sync between " << file << " and meta.json";
        ++checked_files;
        if (file.ends_with(".del")) ++checked_deletes;
      }
    }
  }
  // The checks above pass trivially if nothing was checked, so at least some files, and at least
  // one delete file, must have gone through them.
  EXPECT_GT(checked_files, 20u);
  EXPECT_GT(checked_deletes, 0u);
}

// (b) A failed merge is logged and abandoned: its sources stay, and the
// writer goes on committing (and merges again once merging works).
TEST_F(IndexWriterTest, AFailedMergeKeepsItsSourcesAndTheWriterGoesOn) {
  auto faulty = std::make_unique<FaultyDirectory>(std::make_unique<RamDirectory>());
  auto state = faulty->state();
  Index index = make_index(std::move(faulty));
  {
    std::lock_guard lock(state->mu);
    // Set before the writer exists, so every merge fails when it tries to create a file.
    state->fail_writes_on = "merge_thread_";
  }
  IndexWriter writer = make_writer(index, 1, TINY_BUDGET);
  const SegmentUpdater& updater = writer.segment_updater();
  for (uint64_t id = 0; id < 8; ++id) ASSERT_TRUE(writer.add_document(make_doc(s_, id, 0)));
  // Eight one-document segments make the default policy try a merge, which then fails.
  ASSERT_TRUE(wait_until([&] { return updater.uncommitted_segment_metas().size() == 8; }));
  writer.wait_merging_threads();
  EXPECT_EQ(updater.uncommitted_segment_metas().size(), 8u) << "the sources stay";
  ASSERT_TRUE(writer.commit());
  writer.wait_merging_threads();
  // The commit succeeded with all 8 unmerged segments.
  EXPECT_EQ(index.load_metas().value().segments.size(), 8u);
  EXPECT_EQ(committed_ids(index).size(), 8u);

  {
    std::lock_guard lock(state->mu);
    state->fail_writes_on.clear();
  }
  ASSERT_TRUE(writer.add_document(make_doc(s_, 8, 0)));
  // The new commit makes a ninth segment, and merging now succeeds.
  ASSERT_TRUE(writer.commit());
  writer.wait_merging_threads();
  auto meta = index.load_metas().value();
  ASSERT_EQ(meta.segments.size(), 2u) << "the 8 committed segments merged; the new one did not";
  // Segments are listed largest first, so the merged 8-document segment comes first.
  EXPECT_EQ(meta.segments[0].max_doc(), 8u);
  EXPECT_EQ(committed_ids(index), (std::vector<uint64_t>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
}

// (c) A failing worker kills the writer: additions then fail with the
// killed text, the next commit reports the worker's error, later commits
// refuse, and what was committed before stays intact.
TEST_F(IndexWriterTest, AFailingWorkerKillsTheWriterAndTheNextCommitReportsIt) {
  struct Case {
    const char* name;
    bool io_error;  // else a document contradicting the schema
    std::string expected_commit_error;
  };
  const Case cases[] = {
      {"a document whose value contradicts the schema", false, "Expected a"},
      {"an I/O error creating a segment file", true, "injected failure"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto faulty = std::make_unique<FaultyDirectory>(std::make_unique<RamDirectory>());
    auto state = faulty->state();
    Index index = make_index(std::move(faulty));
    IndexWriter writer = make_writer(index, 1, LARGE_BUDGET);
    for (uint64_t id = 0; id < 3; ++id) ASSERT_TRUE(writer.add_document(make_doc(s_, id, 0)));
    ASSERT_TRUE(writer.commit());

    if (c.io_error) {
      std::lock_guard lock(state->mu);
      // The prefix of the worker names, so the worker fails creating its segment file for document
      // 10.
      state->fail_writes_on = "thrd-morvane-in";
      ASSERT_TRUE(writer.add_document(make_doc(s_, 10, 0)));
    } else {
      CompactDoc bad;
      // Text in the numeric id field makes the worker fail on this document.
      bad.add_text(s_.id, "not a number");
      ASSERT_TRUE(writer.add_document(std::move(bad)));
    }
    std::optional<MorvaneError> refused;
    // The worker fails asynchronously, so additions are retried until one is refused, and the
    // refusal is kept for the checks.
    ASSERT_TRUE(wait_until([&] {
      auto added = writer.add_document(make_doc(s_, 11, 0));
      if (!added) refused = added.error();
      return !added.has_value();
    }));
    ASSERT_TRUE(refused->is<MorvaneError::ErrorInThread>());
    EXPECT_TRUE(refused->get_if<MorvaneError::ErrorInThread>()->text.starts_with(
        "An index writer was killed."));

    auto commit = writer.commit();
    ASSERT_FALSE(commit.has_value());
    // The first failing commit reports the worker's own error: the schema text or the injected I/O
    // failure.
    EXPECT_NE(commit.error().to_string().find(c.expected_commit_error), std::string::npos)
        << commit.error().to_string();
    // Once that error is reported, each later commit gives the fixed killed text.
    auto again = writer.commit();
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().to_string(),
              MorvaneError(MorvaneError::ErrorInThread{
                               "The index writer was killed. It can happen if an indexing worker "
                               "encountered an Io error for instance."})
                  .to_string());
    // The commit made before the failure is still intact.
    EXPECT_EQ(committed_ids(index), (std::vector<uint64_t>{0, 1, 2}));
    {
      std::lock_guard lock(state->mu);
      // Cleared before this case's writer is destroyed at the end of the iteration.
      state->fail_writes_on.clear();
    }
  }
}

}  // namespace
}  // namespace morvane::writer
