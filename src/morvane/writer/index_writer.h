// IndexWriter: the single entry point for changing an index: adding
// documents, deleting documents by term, committing.
//
// It holds the index's writer lock file for its whole life (one writer per
// index across processes), a pool of indexing worker threads
// "thrd-morvane-index<N>" that turn batches from a bounded channel into new
// segments, the opstamp counter and the delete queue, and the segment
// updater that commits and merges. Every operation gets an opstamp from the
// one counter.
//
// Threads: add_document and delete_term may be called from any number of
// threads at once, also while another thread commits. prepare_commit,
// PreparedCommit::commit, commit and destruction need one caller at a time
// (the owner). Destruction discards uncommitted work: it stops the segment
// updater, closes the channel, joins the workers and releases the lock.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "morvane/common/result.h"
#include "morvane/error/morvane_error.h"
#include "morvane/index/index.h"
#include "morvane/merger/merge_policy.h"
#include "morvane/schema/document/compact_doc.h"
#include "morvane/schema/term.h"
#include "morvane/writer/segment_updater.h"

namespace morvane::writer {

// The smallest memory budget of one indexing thread when the thread count
// is derived from an overall budget. Chosen so that the service's
// 50,000,000 bytes give at most 3 threads (4 would get 12,500,000 each)
// while 3 threads get 16,666,666 each: anything in 12,500,001..16,666,666
// does that; 15,000,000 leaves each thread 14,000,000 bytes before its
// 1,000,000-byte flush margin.
inline constexpr uint64_t MEMORY_BUDGET_NUM_BYTES_MIN = 15'000'000;
// The largest budget of one indexing thread: its arena addresses at most
// 4,096 pages of 1 MiB.
inline constexpr uint64_t MEMORY_BUDGET_NUM_BYTES_MAX = 4'000'000'000;
// At most this many indexing threads.
inline constexpr size_t MAX_NUM_THREADS = 8;
// A segment is flushed once its memory use reaches the budget minus this.
inline constexpr uint64_t MARGIN_IN_BYTES = 1'000'000;

// "Failed to acquire index lock. If you are using ..." (the LockFailure text).
inline constexpr std::string_view INDEX_LOCK_FAILURE_TEXT =
    "Failed to acquire index lock. If you are using a regular directory, this means there is "
    "already an `IndexWriter` working on this `Directory`, in this process or in a different "
    "process.";

// How many indexing threads an overall budget gives on a machine with
// `num_processors` processors, and each one's budget. Failures:
// InvalidArgument when a thread's share is below MEMORY_BUDGET_NUM_BYTES_MIN
// or above MEMORY_BUDGET_NUM_BYTES_MAX.
struct ThreadBudget {
  size_t num_threads = 0;
  uint64_t memory_budget_per_thread = 0;
  friend bool operator==(const ThreadBudget&, const ThreadBudget&) = default;
};
Result<ThreadBudget, MorvaneError> compute_thread_budget(uint64_t overall_memory_budget,
                                                         size_t num_processors);

class IndexWriter;

// A commit that has been prepared (every document added before it is in a
// finished segment) but not yet written. Holds the writer; commit() once.
class PreparedCommit {
 public:
  Opstamp opstamp() const { return opstamp_; }
  void set_payload(std::string payload) { payload_ = std::move(payload); }
  // Logs "committing <opstamp>", has the segment updater commit, waits.
  // Failures: the segment updater's.
  Result<Opstamp, MorvaneError> commit() &&;

 private:
  friend class IndexWriter;
  PreparedCommit(IndexWriter& writer, Opstamp opstamp) : writer_(&writer), opstamp_(opstamp) {}
  IndexWriter* writer_;
  Opstamp opstamp_;
  std::optional<std::string> payload_;
};

class IndexWriter {
 public:
  // A writer with the thread count and per-thread budget derived from
  // `overall_memory_budget` (compute_thread_budget) on this machine.
  // Failures: IoError when the processor count cannot be read; the budget
  // errors; the rest as create_with_threads.
  static Result<IndexWriter, MorvaneError> create(const Index& index, uint64_t overall_memory_budget);

  // A writer with exactly `num_threads` workers of `memory_budget_per_thread`
  // bytes each, under `merge_policy` (LogMergePolicy with its defaults when
  // null). The budget is only checked against what one segment writer
  // needs, so that tests and tools can make small segments. Failures:
  // InvalidArgument for 0 threads or a budget above the maximum; the
  // segment writer's budget error; LockFailure with INDEX_LOCK_FAILURE_TEXT
  // when another writer holds the lock; reading the metadata; starting the
  // threads.
  static Result<IndexWriter, MorvaneError> create_with_threads(
      const Index& index, size_t num_threads, uint64_t memory_budget_per_thread,
      std::shared_ptr<const merger::MergePolicy> merge_policy = nullptr);

  IndexWriter(IndexWriter&&) noexcept;
  IndexWriter& operator=(IndexWriter&&) = delete;
  ~IndexWriter();

  // Queues `document` and returns its opstamp. Waits while the channel is
  // full. Failure (the opstamp is consumed anyway): ErrorInThread "An index
  // writer was killed. ..." once a worker failed.
  Result<Opstamp, MorvaneError> add_document(CompactDoc document) const;

  // Deletes every document holding `term` that was added before this call,
  // and returns the operation's opstamp. When no weight can be built for
  // the term (a field that is not indexed), nothing is queued but an
  // opstamp is still taken and returned.
  Opstamp delete_term(const Term& term) const;

  // Joins the workers (every document added so far lands in a finished
  // segment), restarts them and takes the commit opstamp. Failures: the
  // error of a worker that failed (ErrorInThread for one that threw);
  // once the writer is dead, the failed sync that killed it if one did,
  // else ErrorInThread "The index writer was killed. ...". A failed sync in
  // a worker, a commit or a merge kills the writer for good: the bytes
  // whose sync failed may be lost, so no later commit may claim them.
  Result<PreparedCommit, MorvaneError> prepare_commit();
  // prepare_commit, then commit. Returns the commit opstamp.
  Result<Opstamp, MorvaneError> commit();

  // The opstamp of the last commit (of this writer, or the one it opened).
  Opstamp commit_opstamp() const;
  const Index& index() const;
  size_t num_threads() const;
  // The full names of the running workers, oldest first ("thrd-morvane-index"
  // and a number counting every worker this writer started).
  std::vector<std::string> worker_names() const;
  uint64_t memory_budget_per_thread() const;
  // The segment updater (for tests and tools: merges, segment lists).
  const SegmentUpdater& segment_updater() const;
  // Waits until no merge is running or queued.
  void wait_merging_threads() const;

  struct State;

 private:
  friend class PreparedCommit;
  explicit IndexWriter(std::unique_ptr<State> state);
  Result<Opstamp, MorvaneError> finish_commit(Opstamp opstamp, std::optional<std::string> payload);

  std::unique_ptr<State> state_;
};

// An index writer over `index` with the thread count and budgets derived
// from `overall_memory_budget` (IndexWriter::create).
Result<IndexWriter, MorvaneError> open_writer(const Index& index, uint64_t overall_memory_budget);

}  // namespace morvane::writer
