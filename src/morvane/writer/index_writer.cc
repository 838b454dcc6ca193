#include "morvane/writer/index_writer.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <shared_mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "morvane/common/check.h"
#include "morvane/common/log.h"
#include "morvane/common/thread_name.h"
#include "morvane/indexer/segment_writer.h"
#include "morvane/merger/log_merge_policy.h"
#include "morvane/query/enable_scoring.h"
#include "morvane/query/term_query.h"
#include "morvane/writer/apply_deletes.h"
#include "morvane/writer/delete_queue.h"
#include "morvane/writer/operation_channel.h"

namespace morvane::writer {
namespace {

spdlog::logger& logger() { return log::get("morvane::writer::index_writer"); }

constexpr std::string_view WORKER_NAME_PREFIX = "thrd-morvane-index";

MorvaneError writer_killed_error() {
  return MorvaneError(MorvaneError::ErrorInThread{
      "An index writer was killed. A worker thread encountered an error (an I/O error most "
      "likely) or panicked."});
}

MorvaneError workers_gone_error() {
  return MorvaneError(MorvaneError::ErrorInThread{
      "The index writer was killed. It can happen if an indexing worker encountered an Io error "
      "for instance."});
}

MorvaneError worker_panicked_error() {
  return MorvaneError(
      MorvaneError::ErrorInThread{"An indexing worker thread panicked; its documents are lost."});
}

// Shared by the writer and the workers of one channel generation: whether
// the writer is alive, the receiving end of the current channel (gone once
// killed), and a delete cursor taken when the channel was created, before
// any document was sent on it.
struct WriterStatus {
  WriterStatus(OperationReceiver r, DeleteCursor c) : receiver(std::move(r)), cursor(std::move(c)) {}

  std::shared_mutex mu;
  bool alive = true;                         // Guarded by mu.
  std::optional<OperationReceiver> receiver;  // Guarded by mu.
  const DeleteCursor cursor;

  bool is_alive() {
    std::shared_lock lock(mu);
    return alive;
  }
  void kill() {
    std::unique_lock lock(mu);
    alive = false;
    receiver.reset();
  }
};

// Owned by a worker thread: unless defused, kills the writer when the
// worker ends (with an error, or by an exception).
class IndexWriterBomb {
 public:
  explicit IndexWriterBomb(std::shared_ptr<WriterStatus> status) : status_(std::move(status)) {}
  IndexWriterBomb(const IndexWriterBomb&) = delete;
  IndexWriterBomb& operator=(const IndexWriterBomb&) = delete;
  ~IndexWriterBomb() {
    if (status_ != nullptr) status_->kill();
  }
  void defuse() { status_.reset(); }

 private:
  std::shared_ptr<WriterStatus> status_;
};

// The slot a worker leaves its result in; empty when it ended by an
// exception.
using WorkerResult = std::optional<Result<void, MorvaneError>>;

struct Worker {
  std::thread thread;
  std::shared_ptr<WorkerResult> result;
  std::string name;  // in full; the OS keeps its first 15 characters
};

// Deletes pending in `cursor` applied to a segment just written, by the
// opstamps of its documents; nothing when no document was deleted.
Result<std::optional<BitSet>, MorvaneError> apply_deletes_to_new_segment(
    const Segment& segment, DeleteCursor& cursor, const std::vector<Opstamp>& doc_opstamps) {
  if (cursor.get() == nullptr) return std::optional<BitSet>();
  MORVANE_ASSIGN_OR_RETURN(std::shared_ptr<const SegmentReader> reader,
                           SegmentReader::open(segment));
  const Opstamp max_doc_opstamp = *std::max_element(doc_opstamps.begin(), doc_opstamps.end());
  BitSet alive = BitSet::with_max_value_and_full(reader->max_doc());
  MORVANE_TRY(compute_deleted_bitset(alive, *reader, cursor, doc_opstamps, max_doc_opstamp));
  if (alive.len() == reader->max_doc()) return std::optional<BitSet>();
  return std::optional<BitSet>(std::move(alive));
}

// Feeds `first` and the following batches into one new segment until its
// memory use reaches the budget or the channel is drained, then finalizes
// it, applies pending deletes and hands it to the segment updater.
Result<void, MorvaneError> index_documents(uint64_t memory_budget, const Index& index,
                                           AddBatch first, const OperationReceiver& receiver,
                                           DeleteCursor& cursor, const SegmentUpdater& updater) {
  Segment segment = index.new_segment();
  MORVANE_ASSIGN_OR_RETURN(indexer::SegmentWriter segment_writer,
                           indexer::SegmentWriter::for_segment(memory_budget, segment));
  std::optional<AddBatch> batch(std::move(first));
  while (true) {
    for (const indexer::AddOperation& operation : *batch) {
      MORVANE_TRY(segment_writer.add_document(operation));
    }
    if (segment_writer.mem_usage() + MARGIN_IN_BYTES >= memory_budget) {
      logger().info("Buffer limit reached, flushing segment with maxdoc={}.",
                    segment_writer.max_doc());
      break;
    }
    batch = receiver.recv();
    if (!batch) break;
    MORVANE_CHECK(!batch->empty(), "assertion failed: !batch.is_empty()");
  }
  // Nobody will commit this segment; its files go with the next garbage
  // collection.
  if (!updater.is_alive()) return Ok();
  const uint32_t max_doc = segment_writer.max_doc();
  MORVANE_CHECK(max_doc > 0, "assertion failed: max_doc > 0");
  MORVANE_ASSIGN_OR_RETURN(std::vector<Opstamp> doc_opstamps, std::move(segment_writer).finalize());
  const Segment written = segment.with_max_doc(max_doc);
  MORVANE_ASSIGN_OR_RETURN(std::optional<BitSet> alive,
                           apply_deletes_to_new_segment(written, cursor, doc_opstamps));
  SegmentEntry entry(written.meta(), cursor, std::move(alive));
  return updater.schedule_add_segment(std::move(entry));
}

Result<void, MorvaneError> worker_loop(uint64_t memory_budget, const Index& index,
                                       const OperationReceiver& receiver, DeleteCursor cursor,
                                       const SegmentUpdater& updater, IndexWriterBomb& bomb) {
  while (true) {
    std::optional<AddBatch> batch = receiver.recv();
    if (!batch) {
      bomb.defuse();
      return Ok();
    }
    MORVANE_CHECK(!batch->empty(), "assertion failed: !batch.is_empty()");
    cursor.skip_to(batch->front().opstamp);
    MORVANE_TRY(index_documents(memory_budget, index, std::move(*batch), receiver, cursor, updater));
  }
}

}  // namespace

struct IndexWriter::State {
  explicit State(Index i) : index(std::move(i)) {}

  const Index index;
  HeldLock lock;
  size_t num_threads = 0;
  uint64_t memory_budget_per_thread = 0;
  std::shared_ptr<OpstampCounter> stamper;
  DeleteQueue delete_queue;
  std::optional<SegmentUpdater> updater;

  // Taken by add_document around stamping and sending (so that batches
  // reach the channel in opstamp order) and by prepare_commit and the
  // destructor to replace the channel.
  std::mutex ops_mu;
  std::unique_ptr<OperationSender> sender;  // Guarded by ops_mu.
  std::shared_ptr<WriterStatus> status;     // Guarded by ops_mu.

  // Touched by the owner only (commit, destruction).
  std::vector<Worker> workers;
  uint64_t worker_counter = 0;
  Opstamp committed_opstamp = 0;
  // Set once a commit found a failed worker or a failed sync: the writer
  // refuses work.
  bool dead = false;
  // The failed sync that killed the writer; later commits report it again.
  std::optional<MorvaneError> failed_sync;

  // Refuses further work: the writer is to be dropped and recreated.
  void die(const MorvaneError& error) {
    dead = true;
    if (!failed_sync && is_failed_sync(error)) failed_sync = error;
    current_status()->kill();
  }

  // A new channel and status; returns the old sender (closing it is up to
  // the caller, outside the lock).
  std::unique_ptr<OperationSender> replace_channel() {
    auto [new_sender, receiver] = operation_channel();
    auto new_status = std::make_shared<WriterStatus>(std::move(receiver), delete_queue.cursor());
    std::lock_guard lock(ops_mu);
    status = std::move(new_status);
    return std::exchange(sender, std::move(new_sender));
  }

  std::shared_ptr<WriterStatus> current_status() {
    std::lock_guard lock(ops_mu);
    return status;
  }

  Result<void, MorvaneError> add_indexing_worker() {
    std::shared_ptr<WriterStatus> worker_status = current_status();
    std::optional<OperationReceiver> receiver;
    {
      std::shared_lock lock(worker_status->mu);
      if (!worker_status->receiver) return Err(workers_gone_error());
      receiver.emplace(*worker_status->receiver);
    }
    auto result = std::make_shared<WorkerResult>();
    const std::string name = std::string(WORKER_NAME_PREFIX) + std::to_string(worker_counter);
    try {
      std::thread thread([name, result, worker_status, receiver = std::move(*receiver),
                          cursor = worker_status->cursor, updater = *updater, index = index,
                          budget = memory_budget_per_thread]() mutable {
        set_current_thread_name(name);
        IndexWriterBomb bomb(worker_status);
        try {
          *result = worker_loop(budget, index, receiver, std::move(cursor), updater, bomb);
        } catch (const std::exception& e) {
          logger().error("{} panicked: {}", name, e.what());
        } catch (...) {
          logger().error("{} panicked", name);
        }
      });
      workers.push_back(Worker{std::move(thread), std::move(result), name});
    } catch (const std::system_error& e) {
      return Err(MorvaneError(IoError(IoErrorKind::Other, e.what())));
    }
    ++worker_counter;
    return Ok();
  }
};

Result<ThreadBudget, MorvaneError> compute_thread_budget(uint64_t overall_memory_budget,
                                                         size_t num_processors) {
  size_t num_threads = std::min(num_processors, MAX_NUM_THREADS);
  if (overall_memory_budget / num_threads < MEMORY_BUDGET_NUM_BYTES_MIN) {
    num_threads = std::max<size_t>(1, overall_memory_budget / MEMORY_BUDGET_NUM_BYTES_MIN);
  }
  const uint64_t per_thread = overall_memory_budget / num_threads;
  if (per_thread < MEMORY_BUDGET_NUM_BYTES_MIN) {
    return Err(MorvaneError(MorvaneError::InvalidArgument{
        "The memory budget of an indexing thread must be at least " +
        std::to_string(MEMORY_BUDGET_NUM_BYTES_MIN) + " bytes; " +
        std::to_string(overall_memory_budget) + " bytes is too small."}));
  }
  if (per_thread > MEMORY_BUDGET_NUM_BYTES_MAX) {
    return Err(MorvaneError(MorvaneError::InvalidArgument{
        "The memory budget of an indexing thread cannot exceed " +
        std::to_string(MEMORY_BUDGET_NUM_BYTES_MAX) + " bytes; " + std::to_string(per_thread) +
        " bytes per thread is too large."}));
  }
  return ThreadBudget{num_threads, per_thread};
}

Result<IndexWriter, MorvaneError> IndexWriter::create(const Index& index,
                                                      uint64_t overall_memory_budget) {
  const unsigned processors = std::thread::hardware_concurrency();
  if (processors == 0) {
    return Err(MorvaneError(IoError(IoErrorKind::Other, "the number of processors is unknown")));
  }
  MORVANE_ASSIGN_OR_RETURN(const ThreadBudget budget,
                           compute_thread_budget(overall_memory_budget, processors));
  return create_with_threads(index, budget.num_threads, budget.memory_budget_per_thread);
}

Result<IndexWriter, MorvaneError> IndexWriter::create_with_threads(
    const Index& index, size_t num_threads, uint64_t memory_budget_per_thread,
    std::shared_ptr<const merger::MergePolicy> merge_policy) {
  if (num_threads == 0) {
    return Err(MorvaneError(
        MorvaneError::InvalidArgument{"An index writer needs at least one indexing thread."}));
  }
  if (memory_budget_per_thread > MEMORY_BUDGET_NUM_BYTES_MAX) {
    return Err(MorvaneError(MorvaneError::InvalidArgument{
        "The memory budget of an indexing thread cannot exceed " +
        std::to_string(MEMORY_BUDGET_NUM_BYTES_MAX) + " bytes; " +
        std::to_string(memory_budget_per_thread) + " bytes per thread is too large."}));
  }
  MORVANE_TRY(indexer::compute_initial_table_size(memory_budget_per_thread));
  if (merge_policy == nullptr) merge_policy = std::make_shared<const merger::LogMergePolicy>();

  auto lock = index.directory().acquire_lock(INDEX_WRITER_LOCK);
  if (!lock) {
    return Err(MorvaneError::lock_failure(std::move(lock).error(), std::string(INDEX_LOCK_FAILURE_TEXT)));
  }
  auto state = std::make_unique<State>(index);
  state->lock = std::move(lock).value();
  state->num_threads = num_threads;
  state->memory_budget_per_thread = memory_budget_per_thread;
  state->replace_channel();

  MORVANE_ASSIGN_OR_RETURN(IndexMeta meta, index.load_metas());
  state->stamper = std::make_shared<OpstampCounter>(meta.opstamp);
  state->committed_opstamp = meta.opstamp;
  MORVANE_ASSIGN_OR_RETURN(SegmentUpdater updater,
                           SegmentUpdater::create(index, meta, state->stamper,
                                                  state->delete_queue.cursor(),
                                                  std::move(merge_policy)));
  state->updater.emplace(std::move(updater));
  IndexWriter writer(std::move(state));
  for (size_t i = 0; i < num_threads; ++i) MORVANE_TRY(writer.state_->add_indexing_worker());
  return writer;
}

IndexWriter::IndexWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}
IndexWriter::IndexWriter(IndexWriter&&) noexcept = default;

IndexWriter::~IndexWriter() {
  if (state_ == nullptr) return;
  if (state_->updater) state_->updater->kill();
  // Workers drain what is queued and end once the sender is gone.
  std::unique_ptr<OperationSender> closed;
  {
    std::lock_guard lock(state_->ops_mu);
    closed = std::move(state_->sender);
  }
  closed.reset();
  for (Worker& worker : state_->workers) {
    if (worker.thread.joinable()) worker.thread.join();
  }
  if (state_->updater) state_->updater->shutdown();
  // The writer lock is released with the state.
}

Result<Opstamp, MorvaneError> IndexWriter::add_document(CompactDoc document) const {
  std::lock_guard lock(state_->ops_mu);
  const Opstamp opstamp = state_->stamper->stamp();
  if (!state_->status->is_alive() || state_->sender == nullptr) return Err(writer_killed_error());
  AddBatch batch;
  batch.push_back(indexer::AddOperation{opstamp, std::move(document)});
  if (!state_->sender->send(std::move(batch))) return Err(writer_killed_error());
  return opstamp;
}

Opstamp IndexWriter::delete_term(const Term& term) const {
  auto weight = query::TermQuery(term, IndexRecordOption::Basic)
                    .weight(query::EnableScoring::disabled_from_schema(state_->index.schema()));
  if (!weight) return state_->stamper->stamp();
  return state_->delete_queue.stamp_and_push(
      *state_->stamper, std::shared_ptr<const query::Weight>(std::move(weight).value()));
}

Result<PreparedCommit, MorvaneError> IndexWriter::prepare_commit() {
  logger().info("Preparing commit");
  if (state_->dead) {
    if (state_->failed_sync) return Err(*state_->failed_sync);
    return Err(workers_gone_error());
  }
  // The current workers drain the old channel and end; documents sent from
  // now on wait in the new one for the replacement workers.
  state_->replace_channel().reset();
  std::vector<Worker> former = std::exchange(state_->workers, {});
  for (size_t i = 0; i < former.size(); ++i) {
    former[i].thread.join();
    std::optional<MorvaneError> failure;
    if (!former[i].result->has_value()) {
      failure = worker_panicked_error();
    } else if (!**former[i].result) {
      failure = (**former[i].result).error();
    }
    // The workers not joined yet end by themselves; the destructor joins
    // them.
    auto keep_rest = [&] {
      for (size_t j = i + 1; j < former.size(); ++j) state_->workers.push_back(std::move(former[j]));
    };
    if (failure) {
      state_->die(*failure);
      keep_rest();
      return Err(std::move(*failure));
    }
    auto started = state_->add_indexing_worker();
    if (!started) {
      keep_rest();
      return Err(std::move(started).error());
    }
  }
  const Opstamp commit_opstamp = state_->stamper->stamp();
  logger().info("Prepared commit {}", commit_opstamp);
  return PreparedCommit(*this, commit_opstamp);
}

Result<Opstamp, MorvaneError> IndexWriter::finish_commit(Opstamp opstamp,
                                                         std::optional<std::string> payload) {
  logger().info("committing {}", opstamp);
  auto committed = state_->updater->schedule_commit(opstamp, std::move(payload));
  if (!committed) {
    // A failed sync ended the updater: nothing more can be committed, so
    // the writer dies as it does when a worker fails.
    if (std::optional<MorvaneError> failed = state_->updater->failed_sync()) state_->die(*failed);
    return Err(std::move(committed).error());
  }
  state_->committed_opstamp = *committed;
  return *committed;
}

Result<Opstamp, MorvaneError> PreparedCommit::commit() && {
  return writer_->finish_commit(opstamp_, std::move(payload_));
}

Result<Opstamp, MorvaneError> IndexWriter::commit() {
  MORVANE_ASSIGN_OR_RETURN(PreparedCommit prepared, prepare_commit());
  return std::move(prepared).commit();
}

Opstamp IndexWriter::commit_opstamp() const { return state_->committed_opstamp; }
const Index& IndexWriter::index() const { return state_->index; }
size_t IndexWriter::num_threads() const { return state_->num_threads; }

std::vector<std::string> IndexWriter::worker_names() const {
  std::vector<std::string> names;
  for (const Worker& worker : state_->workers) names.push_back(worker.name);
  return names;
}
uint64_t IndexWriter::memory_budget_per_thread() const { return state_->memory_budget_per_thread; }
const SegmentUpdater& IndexWriter::segment_updater() const { return *state_->updater; }
void IndexWriter::wait_merging_threads() const { state_->updater->wait_merging_threads(); }

Result<IndexWriter, MorvaneError> open_writer(const Index& index, uint64_t overall_memory_budget) {
  return IndexWriter::create(index, overall_memory_budget);
}

}  // namespace morvane::writer
