// I/O faults under the index writer: a commit and a merge run over a
// FaultyDirectory with one fault armed at the Nth open, write, sync, rename
// or map, for every N the operation reaches. Each run then "crashes" (only
// what was made durable stays), reopens, and checks:
//   - a run never reports success for data it did not make durable: after
//     the crash the index opens and holds exactly the documents of the last
//     commit that succeeded;
//   - a failed sync kills the writer: the commit fails, and so do later
//     commits and additions, until the index is reopened;
//   - after reopening, a new writer commits again, and the garbage
//     collection leaves no file that the last commit does not name.
// The checks collect violations instead of asserting, so that the negative
// controls can show that a lying directory (a sync or rename that reports
// success without doing it) is caught.
//
// VESK_LONG_TESTS=1 runs every loop with more crash seeds.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "morvane/common/log.h"
#include "morvane/directory/ram_directory.h"
#include "morvane/merger/merge_policy.h"
#include "morvane/writer/faulty_directory.h"
#include "morvane/writer/index_writer.h"
#include "morvane/writer/test_support.h"

namespace morvane::writer {
namespace {

using testing::Fault;
using testing::FaultOp;
using testing::FaultyDirectory;
using testing::IdSchema;
using testing::make_doc;

// A batch makes one segment (the budget is above the 1,000,000-byte flush
// margin), and the writer's tables stay small enough to set up quickly.
constexpr uint64_t BUDGET = 8'000'000;
// No loop over N goes further: a sign that the fault never stops firing.
constexpr uint64_t MAX_N = 2000;

class NoMergePolicy final : public merger::MergePolicy {
 public:
  std::vector<merger::MergeCandidate> compute_merge_candidates(
      std::span<const SegmentMeta>) const override {
    return {};
  }
};

// Only warnings and errors: a loop makes thousands of commits.
void quiet_logs() { log::install(false, log::parse_directives("warn", nullptr)); }

bool long_tests() {
  const char* value = std::getenv("VESK_LONG_TESTS");
  return value != nullptr && std::string(value) == "1";
}

std::string ids_text(const std::set<uint64_t>& ids) {
  std::string out = "{";
  for (uint64_t id : ids) out += (out.size() > 1 ? "," : "") + std::to_string(id);
  return out + "}";
}

// What one run found.
struct Outcome {
  std::vector<std::string> violations;
  bool fired = false;     // the armed fault fired at least once
  bool succeeded = false;  // the operation under the fault reported success
};

class FaultRun {
 public:
  explicit FaultRun(uint64_t seed) : seed_(seed) {}

  Outcome& outcome() { return outcome_; }

  void violation(std::string text) { outcome_.violations.push_back(std::move(text)); }

  // A new index over the faulty directory.
  std::optional<Index> create() {
    auto index = IndexBuilder().schema(s_.schema).create(faulty_.box_clone());
    if (!index) violation("creating the index: " + index.error().to_string());
    return index ? std::optional<Index>(std::move(index).value()) : std::nullopt;
  }

  // The index as found in the wrapped directory, through a new faulty
  // directory view (the crash made every file left durable).
  std::optional<Index> reopen(const std::string& when) {
    auto index = Index::open(faulty_.box_clone());
    if (!index) violation(when + ": reopening: " + index.error().to_string());
    return index ? std::optional<Index>(std::move(index).value()) : std::nullopt;
  }

  std::optional<IndexWriter> writer(const Index& index, const std::string& when) {
    auto writer = IndexWriter::create_with_threads(index, 1, BUDGET, std::make_shared<NoMergePolicy>());
    if (!writer) violation(when + ": opening a writer: " + writer.error().to_string());
    return writer ? std::optional<IndexWriter>(std::move(writer).value()) : std::nullopt;
  }

  // Adds `ids` and deletes `deleted`, then commits; the commit's result.
  Result<Opstamp, MorvaneError> add_and_commit(IndexWriter& writer, const std::vector<uint64_t>& ids,
                                               const std::vector<uint64_t>& deleted) {
    for (uint64_t id : ids) {
      // A killed writer refuses; the commit reports why.
      if (!writer.add_document(make_doc(s_, id, id % 3))) break;
    }
    for (uint64_t id : deleted) writer.delete_term(Term::from_field_u64(s_.id, id));
    return writer.commit();
  }

  // The ids alive in the last commit, or a violation.
  std::optional<std::set<uint64_t>> committed_ids(const Index& index, const std::string& when) {
    auto meta = index.load_metas();
    if (!meta) {
      violation(when + ": loading the metadata: " + meta.error().to_string());
      return std::nullopt;
    }
    std::set<uint64_t> ids;
    for (const SegmentMeta& segment_meta : meta->segments) {
      auto reader = SegmentReader::open(index.segment(segment_meta));
      if (!reader) {
        violation(when + ": opening segment " + segment_meta.debug_string() + ": " +
                  reader.error().to_string());
        return std::nullopt;
      }
      auto column = (*reader)->fast_fields().u64("id");
      if (!column || !*column) {
        violation(when + ": the id column of " + segment_meta.debug_string() + " is unreadable");
        return std::nullopt;
      }
      for (DocId doc : (*reader)->doc_ids_alive()) {
        auto id = (*column)->first(doc);
        if (!id) {
          violation(when + ": a document without id");
          return std::nullopt;
        }
        if (!ids.insert(*id).second) violation(when + ": id " + std::to_string(*id) + " twice");
      }
    }
    return ids;
  }

  void expect_ids(const Index& index, const std::set<uint64_t>& expected, const std::string& when) {
    auto ids = committed_ids(index, when);
    if (ids && *ids != expected) {
      violation(when + ": documents " + ids_text(*ids) + ", expected " + ids_text(expected));
    }
  }

  // Crashes the directory (dropping what was not durable).
  void crash() { faulty_.crash(seed_++); }

  // Checks that a writer killed by a failed sync stays dead: commits and
  // additions fail.
  void expect_dead(IndexWriter& writer, const std::string& when) {
    if (writer.commit()) violation(when + ": a commit after a failed sync succeeded");
    if (writer.add_document(make_doc(s_, 999, 0))) {
      violation(when + ": an addition after a failed sync was accepted");
    }
  }

  // The end of every run: the reopened index takes a new commit, survives
  // another crash with exactly `expected` plus the new documents, and its
  // garbage collection leaves only files that the last commit names.
  void finish(std::set<uint64_t> expected, const std::string& when) {
    {
      std::optional<Index> index = reopen(when + ", reopened after the crash");
      if (!index) return;
      expect_ids(*index, expected, when + ", after the crash");
      std::optional<IndexWriter> writer = this->writer(*index, when);
      if (!writer) return;
      const std::vector<uint64_t> more = {500, 501, 502};
      auto committed = add_and_commit(*writer, more, {});
      if (!committed) {
        violation(when + ": a commit after reopening failed: " + committed.error().to_string());
        return;
      }
      expected.insert(more.begin(), more.end());
    }
    crash();
    std::optional<Index> index = reopen(when + ", second crash");
    if (!index) return;
    expect_ids(*index, expected, when + ", after the second crash");
    {
      std::optional<IndexWriter> writer = this->writer(*index, when + ", collecting garbage");
      if (!writer) return;
      auto committed = writer->commit();
      if (!committed) violation(when + ": an empty commit failed: " + committed.error().to_string());
    }
    auto meta = index->load_metas();
    if (!meta) return;
    std::set<std::filesystem::path> living = {std::string(META_FILEPATH), ".managed.json"};
    for (const SegmentMeta& segment : meta->segments) {
      for (const std::string& file : segment.list_files()) living.insert(file);
    }
    for (const std::filesystem::path& file : ram_.list_files()) {
      if (living.count(file) == 0) violation(when + ": file " + file.string() + " left after GC");
    }
  }

  const IdSchema& schema() const { return s_; }
  FaultyDirectory& faulty() { return faulty_; }

 private:
  IdSchema s_ = testing::make_id_schema();
  RamDirectory ram_;
  FaultyDirectory faulty_{ram_.box_clone()};
  uint64_t seed_;
  Outcome outcome_;
};

std::set<uint64_t> range_ids(uint64_t from, uint64_t to) {
  std::set<uint64_t> out;
  for (uint64_t id = from; id < to; ++id) out.insert(id);
  return out;
}

std::vector<uint64_t> range_vector(uint64_t from, uint64_t to) {
  std::vector<uint64_t> out;
  for (uint64_t id = from; id < to; ++id) out.push_back(id);
  return out;
}

std::set<uint64_t> minus(std::set<uint64_t> ids, const std::vector<uint64_t>& removed) {
  for (uint64_t id : removed) ids.erase(id);
  return ids;
}

// Faults that fail a sync (of a file, a directory, or the directory after a
// rename): each one must kill the writer.
bool kills_writer(const Fault& fault) {
  if (fault.swallow) return false;
  return fault.op == FaultOp::Sync || (fault.op == FaultOp::Rename && fault.after_effect);
}

// Whether a fault fired before the last successful replacement of
// "meta.json": a commit that then reports success claims data written
// around a failed operation.
bool fault_before_last_meta(const FaultyDirectory& faulty) {
  const auto& state = faulty.state();
  std::lock_guard lock(state->mu);
  using Kind = FaultyDirectory::Event::Kind;
  std::optional<size_t> first_fault;
  std::optional<size_t> last_meta;
  for (size_t i = 0; i < state->events.size(); ++i) {
    const FaultyDirectory::Event& event = state->events[i];
    if (event.kind == Kind::Fault && !first_fault) first_fault = i;
    if (event.kind == Kind::AtomicWrite && event.path == META_FILEPATH) last_meta = i;
  }
  return first_fault && last_meta && *first_fault < *last_meta;
}

// A commit under `fault`: one committed batch, the fault armed, a second
// batch with deletes reaching the first, commit, crash, checks.
Outcome commit_under_fault(const Fault& fault, bool short_writes, uint64_t seed) {
  FaultRun run(seed);
  const std::vector<uint64_t> deleted1 = {2};
  const std::vector<uint64_t> deleted2 = {3, 11};
  const std::set<uint64_t> first = minus(range_ids(0, 10), deleted1);
  const std::set<uint64_t> second = minus([&] {
    std::set<uint64_t> both = first;
    for (uint64_t id = 10; id < 20; ++id) both.insert(id);
    return both;
  }(), deleted2);
  bool committed = false;
  {
    std::optional<Index> index = run.create();
    if (!index) return run.outcome();
    std::optional<IndexWriter> writer = run.writer(*index, "setup");
    if (!writer) return run.outcome();
    auto setup = run.add_and_commit(*writer, range_vector(0, 10), deleted1);
    if (!setup) {
      run.violation("the first commit failed: " + setup.error().to_string());
      return run.outcome();
    }
    run.faulty().set_short_writes(short_writes);
    run.faulty().arm(fault);
    auto result = run.add_and_commit(*writer, range_vector(10, 20), deleted2);
    committed = result.has_value();
    run.outcome().fired = run.faulty().injected() > 0;
    run.outcome().succeeded = committed;
    if (committed && kills_writer(fault) && fault_before_last_meta(run.faulty())) {
      run.violation("the commit reported success after a failed sync");
    }
    if (run.outcome().fired && kills_writer(fault)) run.expect_dead(*writer, "commit");
  }
  run.crash();
  run.finish(committed ? second : first, "commit");
  return run.outcome();
}

// A merge under `fault`: three committed segments, the fault armed, an
// explicit merge of all three, then a commit of one more batch, crash,
// checks.
Outcome merge_under_fault(const Fault& fault, bool short_writes, uint64_t seed) {
  FaultRun run(seed);
  std::set<uint64_t> expected;
  bool committed = false;
  {
    std::optional<Index> index = run.create();
    if (!index) return run.outcome();
    std::optional<IndexWriter> writer = run.writer(*index, "setup");
    if (!writer) return run.outcome();
    for (uint64_t round = 0; round < 3; ++round) {
      // One segment per commit; the deletes reach earlier ones.
      auto setup = run.add_and_commit(*writer, range_vector(round * 10, round * 10 + 4),
                                      {round * 10 + 1});
      if (!setup) {
        run.violation("a setup commit failed: " + setup.error().to_string());
        return run.outcome();
      }
      for (uint64_t id = round * 10; id < round * 10 + 4; ++id) expected.insert(id);
      expected.erase(round * 10 + 1);
    }
    const SegmentUpdater& updater = writer->segment_updater();
    std::vector<SegmentId> ids;
    for (const SegmentMeta& meta : updater.committed_segment_metas()) ids.push_back(meta.id());
    run.faulty().set_short_writes(short_writes);
    run.faulty().arm(fault);
    auto receiver = updater.start_merge(ids, updater.last_saved_opstamp());
    bool merged = false;
    if (receiver) {
      std::optional<MergeResult> result = receiver->wait();
      merged = result && result->has_value();
    }
    writer->wait_merging_threads();
    run.outcome().succeeded = merged;
    if (merged && kills_writer(fault) && fault_before_last_meta(run.faulty())) {
      run.violation("the merge reported success after a failed sync");
    }
    // The fault may also fire first in this commit.
    auto result = run.add_and_commit(*writer, {100, 101}, {});
    committed = result.has_value();
    if (committed) expected.insert({100, 101});
    run.outcome().fired = run.faulty().injected() > 0;
    if (committed && kills_writer(fault) && fault_before_last_meta(run.faulty())) {
      run.violation("a commit after a failed sync succeeded");
    }
    if (run.outcome().fired && kills_writer(fault)) run.expect_dead(*writer, "merge");
    if (!run.outcome().fired && !committed) {
      run.violation("a commit without a fault failed: " + result.error().to_string());
    }
  }
  run.crash();
  run.finish(expected, "merge");
  return run.outcome();
}

using Scenario = Outcome (*)(const Fault&, bool, uint64_t);

struct LoopCase {
  const char* name;
  Fault fault;
  bool short_writes;
  // The short form tries every stride-th N (for the operations called
  // most); the long form every N.
  uint64_t stride = 1;
};

// Runs `scenario` with the fault at N = 1, 2, ... until it no longer
// fires; returns every violation (prefixed with N) and counts runs and
// injected faults.
struct LoopResult {
  std::vector<std::string> violations;
  uint64_t runs = 0;
  uint64_t fired_runs = 0;
  uint64_t failed_runs = 0;  // the operation under the fault reported an error
};

LoopResult loop_over_n(Scenario scenario, Fault fault, bool short_writes, uint64_t seed,
                       uint64_t stride = 1, bool stop_at_first_violation = false) {
  LoopResult out;
  for (uint64_t n = 1; n <= MAX_N; n += stride) {
    fault.nth = n;
    Outcome outcome = scenario(fault, short_writes, seed + n);
    ++out.runs;
    for (const std::string& v : outcome.violations) {
      out.violations.push_back("N=" + std::to_string(n) + ": " + v);
    }
    if (!outcome.fired) return out;
    ++out.fired_runs;
    if (!outcome.succeeded) ++out.failed_runs;
    if (stop_at_first_violation && !out.violations.empty()) return out;
  }
  out.violations.push_back("the fault still fired at N=" + std::to_string(MAX_N));
  return out;
}

const LoopCase LOOP_CASES[] = {
    {"a failed open", {FaultOp::Open, 1, EIO}, false},
    {"a failed write", {FaultOp::Write, 1, EIO}, false, 3},
    {"a full disk (every write from the Nth)", {FaultOp::Write, 1, ENOSPC, true}, false, 5},
    {"a failed write after short writes", {FaultOp::Write, 1, EIO}, true, 13},
    {"a failed file or directory sync", {FaultOp::Sync, 1, EIO}, false},
    {"a failed rename", {FaultOp::Rename, 1, EIO}, false},
    {"a rename whose directory sync fails", {FaultOp::Rename, 1, EIO, false, true}, false},
    {"a failed map", {FaultOp::Map, 1, EIO}, false, 3},
};

void run_loops(const char* what, Scenario scenario) {
  quiet_logs();
  const uint64_t seed = 20261216;
  const int repeats = long_tests() ? 4 : 1;
  std::cout << what << ": seed " << seed << ", " << repeats << " crash seed(s) per N\n";
  for (const LoopCase& c : LOOP_CASES) {
    SCOPED_TRACE(c.name);
    uint64_t runs = 0;
    uint64_t fired = 0;
    uint64_t failed = 0;
    for (int r = 0; r < repeats; ++r) {
      LoopResult result = loop_over_n(scenario, c.fault, c.short_writes, seed + 100000 * r,
                                      long_tests() ? 1 : c.stride);
      runs += result.runs;
      fired += result.fired_runs;
      failed += result.failed_runs;
      for (const std::string& v : result.violations) ADD_FAILURE() << v;
    }
    std::cout << "  " << c.name << ": " << runs << " runs, " << fired << " with the fault, "
              << failed << " reported an error\n";
    EXPECT_GT(fired, 0u) << "the fault never fired: the loop tested nothing";
  }
}

TEST(IoFaultLoopTest, ACommitUnderEveryFaultNeverClaimsWhatItDidNotMakeDurable) {
  run_loops("commit", commit_under_fault);
}

TEST(IoFaultLoopTest, AMergeUnderEveryFaultLosesNoCommittedDocument) {
  run_loops("merge", merge_under_fault);
}

// Short writes alone change nothing: every byte still lands.
TEST(IoFaultLoopTest, ShortWritesAloneStillCommitEverything) {
  // A fault that never fires (the millionth open) leaves only short writes.
  const Fault never{FaultOp::Open, 1'000'000, EIO};
  struct Case {
    const char* name;
    Scenario scenario;
  };
  quiet_logs();
  const Case cases[] = {{"commit", commit_under_fault}, {"merge", merge_under_fault}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome outcome = c.scenario(never, true, 7);
    EXPECT_TRUE(outcome.succeeded);
    for (const std::string& v : outcome.violations) ADD_FAILURE() << v;
  }
}

// Negative controls: a directory that lies (reports a sync or a rename as
// done without doing it) must make the checks above report violations;
// otherwise they could not tell a swallowed fault from a handled one.
TEST(IoFaultLoopTest, TheChecksCatchADirectoryThatSwallowsFaults) {
  quiet_logs();
  struct Case {
    const char* name;
    Scenario scenario;
    Fault fault;
  };
  const Case cases[] = {
      {"commit, a sync reported done but not done", commit_under_fault,
       {FaultOp::Sync, 1, EIO, false, false, true}},
      {"commit, a rename reported done but not done", commit_under_fault,
       {FaultOp::Rename, 1, EIO, false, false, true}},
      {"commit, a write reported done but dropped", commit_under_fault,
       {FaultOp::Write, 1, EIO, false, false, true}},
      {"merge, a sync reported done but not done", merge_under_fault,
       {FaultOp::Sync, 1, EIO, false, false, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopResult result = loop_over_n(c.scenario, c.fault, false, 99, 1, true);
    std::cout << c.name << ": " << result.violations.size() << " violations in " << result.runs
              << " runs\n";
    EXPECT_GT(result.fired_runs, 0u);
    EXPECT_FALSE(result.violations.empty()) << "a lying directory went unnoticed";
  }
}

// A failed sync kills the writer at once and for good: the commit reports
// the sync's error, later commits report the same error and additions are
// refused, until a new writer is opened; nothing of the failed commit is
// in "meta.json".
TEST(IoFaultLoopTest, AFailedSyncKillsTheWriterUntilItIsReopened) {
  FaultRun run(1);
  std::optional<Index> index = run.create();
  ASSERT_TRUE(index.has_value());
  {
    std::optional<IndexWriter> writer = run.writer(*index, "first");
    ASSERT_TRUE(writer.has_value());
    ASSERT_TRUE(run.add_and_commit(*writer, {1, 2, 3}, {}));
    // The first sync after arming: a new segment file's.
    run.faulty().arm(Fault{FaultOp::Sync, 1, EIO});
    auto failed = run.add_and_commit(*writer, {4, 5}, {1});
    ASSERT_FALSE(failed.has_value());
    const std::string text = failed.error().to_string();
    EXPECT_NE(text.find("Input/output error (os error 5)"), std::string::npos) << text;
    EXPECT_TRUE(is_failed_sync(failed.error())) << text;
    run.faulty().disarm();
    for (int i = 0; i < 2; ++i) {
      auto again = writer->commit();
      ASSERT_FALSE(again.has_value()) << "commit " << i << " after the failed sync";
      EXPECT_EQ(again.error().to_string(), text);
    }
    auto added = writer->add_document(make_doc(run.schema(), 6, 0));
    ASSERT_FALSE(added.has_value());
    EXPECT_TRUE(added.error().to_string().find("An index writer was killed.") != std::string::npos)
        << added.error().to_string();
  }
  run.expect_ids(*index, {1, 2, 3}, "after the failed commit");
  std::optional<IndexWriter> writer = run.writer(*index, "second");
  ASSERT_TRUE(writer.has_value());
  ASSERT_TRUE(run.add_and_commit(*writer, {7}, {}));
  run.expect_ids(*index, {1, 2, 3, 7}, "after reopening the writer");
  for (const std::string& v : run.outcome().violations) ADD_FAILURE() << v;
}

}  // namespace
}  // namespace morvane::writer
