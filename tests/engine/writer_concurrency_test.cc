// The index writer under concurrent use: several threads add documents and
// delete by a unique-id term and by shared group terms while another thread
// commits in a loop; small per-thread budgets and frequent commits make many
// segments and merges. After the final commit the index must hold exactly
// the documents that the opstamp order leaves alive: every added document
// once, unless a delete matching it was stamped after it.
//
// Short by default; VESK_LONG_TESTS=1 runs the long form.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "morvane/common/sync_point.h"
#include "morvane/directory/ram_directory.h"
#include "morvane/writer/index_writer.h"
#include "morvane/writer/test_support.h"

namespace morvane::writer {
namespace {

struct Added {
  Opstamp opstamp;
  uint64_t id;
  uint64_t group;
};

struct Deleted {
  Opstamp opstamp;
  bool by_group;
  uint64_t value;
};

constexpr uint64_t NUM_GROUPS = 64;

TEST(WriterConcurrencyTest, ConcurrentAddsDeletesAndCommitsKeepOpstampOrder) {
  const bool long_form = std::getenv("VESK_LONG_TESTS") != nullptr;
  const int num_threads = 3;
  const int ops_per_thread = long_form ? 40'000 : 1'500;
  const uint32_t seed = 13013;
  std::printf("seed %u, %d ops per thread\n", seed, ops_per_thread);

  testing::IdSchema s = testing::make_id_schema();
  Index index = IndexBuilder().schema(s.schema).create(std::make_unique<RamDirectory>()).value();
  SyncPointRecorder recorder;
  auto created = IndexWriter::create_with_threads(index, 2, 5'000'000);
  ASSERT_TRUE(created.has_value()) << created.error().to_string();
  IndexWriter& writer = *created;

  std::vector<std::vector<Added>> added(num_threads);
  std::vector<std::vector<Deleted>> deleted(num_threads);
  std::atomic<bool> stop{false};
  std::atomic<int> commits{0};
  std::mutex failure_mu;
  std::vector<std::string> failures;  // Guarded by failure_mu.

  std::atomic<bool> committer_done{false};
  std::thread committer([&] {
    while (!stop.load()) {
      auto committed = writer.commit();
      if (!committed) {
        std::lock_guard lock(failure_mu);
        failures.push_back(committed.error().to_string());
        break;
      }
      ++commits;
    }
    committer_done.store(true);
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < num_threads; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937_64 rng(seed + static_cast<uint32_t>(t));
      uint64_t next_id = static_cast<uint64_t>(t) * 10'000'000;
      int seen_commits = 0;
      for (int i = 0; i < ops_per_thread; ++i) {
        // Every 100 operations, wait for a commit to have happened since
        // the last such point, so that commits interleave with the work.
        if (i % 100 == 99) {
          while (commits.load() == seen_commits && !committer_done.load()) std::this_thread::yield();
          seen_commits = commits.load();
        }
        const uint64_t roll = rng() % 100;
        if (roll < 85 || added[t].empty()) {
          const uint64_t id = next_id++;
          const uint64_t group = rng() % NUM_GROUPS;
          auto opstamp = writer.add_document(testing::make_doc(s, id, group));
          if (!opstamp) {
            std::lock_guard lock(failure_mu);
            failures.push_back(opstamp.error().to_string());
            return;
          }
          added[t].push_back({*opstamp, id, group});
        } else if (roll < 98) {
          const uint64_t id = added[t][rng() % added[t].size()].id;
          deleted[t].push_back({writer.delete_term(Term::from_field_u64(s.id, id)), false, id});
        } else {
          const uint64_t group = rng() % NUM_GROUPS;
          deleted[t].push_back({writer.delete_term(Term::from_field_u64(s.group, group)), true, group});
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  stop.store(true);
  committer.join();
  {
    std::lock_guard lock(failure_mu);
    ASSERT_TRUE(failures.empty()) << failures.front();
  }
  auto final_commit = writer.commit();
  ASSERT_TRUE(final_commit.has_value()) << final_commit.error().to_string();

  // The model: the last opstamp of a delete of each id and of each group.
  std::map<uint64_t, Opstamp> last_id_delete;
  std::map<uint64_t, Opstamp> last_group_delete;
  for (const auto& list : deleted) {
    for (const Deleted& d : list) {
      auto& last = d.by_group ? last_group_delete[d.value] : last_id_delete[d.value];
      last = std::max(last, d.opstamp);
    }
  }
  std::vector<uint64_t> expected;
  size_t total_added = 0;
  for (const auto& list : added) {
    for (const Added& a : list) {
      ++total_added;
      auto by_id = last_id_delete.find(a.id);
      auto by_group = last_group_delete.find(a.group);
      const bool gone = (by_id != last_id_delete.end() && by_id->second > a.opstamp) ||
                        (by_group != last_group_delete.end() && by_group->second > a.opstamp);
      if (!gone) expected.push_back(a.id);
    }
  }
  std::sort(expected.begin(), expected.end());
  ASSERT_GT(expected.size(), 0u);
  ASSERT_LT(expected.size(), total_added) << "some deletes must have hit";
  EXPECT_EQ(testing::committed_ids(index, s.id), expected);

  // Merges that end after the final commit keep the same documents.
  writer.wait_merging_threads();
  EXPECT_EQ(testing::committed_ids(index, s.id), expected);
  const size_t merges = recorder.count(END_MERGE_SYNC_POINT);
  std::printf("%d commits, %zu merges, %zu segments, %zu of %zu documents alive\n", commits.load(),
              merges, index.load_metas().value().segments.size(), expected.size(), total_added);
  EXPECT_GT(commits.load(), 1);
  EXPECT_GT(merges, 0u) << "the run must exercise merges";
}

}  // namespace
}  // namespace morvane::writer
