#include "morvane/writer/segment_updater.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <utility>

#include "morvane/common/check.h"
#include "morvane/common/kill_point.h"
#include "morvane/common/log.h"
#include "morvane/common/sync_point.h"
#include "morvane/directory/sync_error.h"
#include "morvane/indexer/segment_serializer.h"
#include "morvane/merger/index_merger.h"
#include "morvane/writer/apply_deletes.h"
#include "morvane/writer/segment_manager.h"
#include "morvane/writer/task_pool.h"

namespace morvane::writer {

constexpr size_t NUM_MERGE_THREADS = 4;

struct SegmentUpdater::Inner {
  Inner(Index index_, std::vector<SegmentEntry> committed,
        std::shared_ptr<const merger::MergePolicy> policy, std::shared_ptr<OpstampCounter> stamper_,
        Opstamp opstamp, std::optional<std::string> payload)
      : index(std::move(index_)),
        segment_manager(std::move(committed)),
        merge_policy(std::move(policy)),
        stamper(std::move(stamper_)),
        last_opstamp(opstamp),
        last_payload(std::move(payload)) {}

  const Index index;
  SegmentManager segment_manager;
  const std::shared_ptr<const merger::MergePolicy> merge_policy;
  const std::shared_ptr<MergeOperationInventory> merge_operations =
      std::make_shared<MergeOperationInventory>();
  const std::shared_ptr<OpstampCounter> stamper;
  mutable std::mutex meta_mu;
  Opstamp last_opstamp;                     // Guarded by meta_mu.
  std::optional<std::string> last_payload;  // Guarded by meta_mu.
  // The failed sync that ended this updater, reported by every later task.
  std::optional<MorvaneError> failed_sync;  // Guarded by meta_mu.
  std::atomic<bool> alive{true};
  TaskPool updater_pool;
  TaskPool merge_pool;
};

namespace {

using Inner = SegmentUpdater::Inner;

spdlog::logger& logger() { return log::get("morvane::writer::segment_updater"); }

MorvaneError killed_error() {
  return MorvaneError(MorvaneError::SystemError{"Segment updater killed"});
}

MorvaneError lost_task_error() {
  return MorvaneError(MorvaneError::SystemError{
      "A segment_updater future did not succeed. This should never happen."});
}

// Queues `fn` (returning Result<T, MorvaneError>) on the updater thread and
// returns the receiver of its result.
template <class T, class F>
Result<OneShotReceiver<Result<T, MorvaneError>>, MorvaneError> schedule_task(
    const std::shared_ptr<Inner>& inner, F fn) {
  if (!inner->alive.load()) return Err(killed_error());
  auto [sender, receiver] = one_shot<Result<T, MorvaneError>>();
  const bool queued = inner->updater_pool.submit(
      [sender = std::move(sender), fn = std::move(fn)]() mutable { sender.send(fn()); });
  if (!queued) return Err(killed_error());
  return std::move(receiver);
}

// The failed sync that ended the updater, if one did.
std::optional<MorvaneError> failed_sync_of(const Inner& inner) {
  std::lock_guard lock(inner.meta_mu);
  return inner.failed_sync;
}

// Passes `result` through; a failed sync in it also ends the updater. Bytes
// whose sync failed may be lost without a trace (the kernel can drop the
// dirty pages and report the loss once), so nothing written before may be
// trusted to be durable: no later metadata is saved, and every later task
// reports this error until the index is reopened.
template <class T>
Result<T, MorvaneError> stop_on_failed_sync(Inner& inner, Result<T, MorvaneError> result) {
  if (result || !is_failed_sync(result.error())) return result;
  logger().error("A sync failed; the writer stops until the index is reopened: {}",
                 result.error().to_string());
  {
    std::lock_guard lock(inner.meta_mu);
    if (!inner.failed_sync) inner.failed_sync = result.error();
  }
  inner.alive.store(false);
  return result;
}

template <class T>
Result<T, MorvaneError> wait_for(OneShotReceiver<Result<T, MorvaneError>> receiver) {
  std::optional<Result<T, MorvaneError>> result = receiver.wait();
  if (!result) return Err(lost_task_error());
  return std::move(*result);
}

// Writes "meta.json" with the committed segments, largest first; only while
// alive. The segment files it names were terminated (made durable) by their
// writers, and save_metas syncs the directory before replacing "meta.json".
Result<void, MorvaneError> save_metas(Inner& inner, Opstamp opstamp,
                                      std::optional<std::string> payload) {
  if (!inner.alive.load()) return Ok();
  std::vector<SegmentMeta> segments = inner.segment_manager.committed_segment_metas();
  std::stable_sort(segments.begin(), segments.end(), [](const SegmentMeta& a, const SegmentMeta& b) {
    return a.max_doc() > b.max_doc();
  });
  IndexMeta meta{inner.index.settings(), std::move(segments), inner.index.schema(), opstamp, payload};
  MORVANE_TRY(morvane::save_metas(meta, inner.index.directory()));
  std::lock_guard lock(inner.meta_mu);
  inner.last_opstamp = opstamp;
  inner.last_payload = std::move(payload);
  return Ok();
}

// Deletes every managed file that no segment meta alive in the process
// names, keeping "meta.json". Errors are logged and otherwise ignored,
// except a failed sync, which ends the updater (stop_on_failed_sync).
// Nothing once the updater is killed: its metadata is no longer saved, so
// the segments in memory may be ahead of "meta.json" (an end-of-merge task
// queued before the kill has replaced the sources that the file still
// names), and their files must stay. The flag never comes back, so a task
// whose save_metas was skipped always skips this too.
void collect_garbage(Inner& inner) {
  if (!inner.alive.load()) return;
  logger().info("Running garbage collection");
  const std::shared_ptr<SegmentMetaRegistry>& registry = inner.index.inventory();
  auto result = inner.index.directory().collect_garbage([&registry] {
    std::set<std::filesystem::path> living;
    for (const std::string& file : registry->all_files()) living.insert(file);
    living.insert(std::string(META_FILEPATH));
    return living;
  });
  if (!result) logger().debug("Garbage collection failed: {}", result.error().to_string());
  (void)stop_on_failed_sync(inner, std::move(result));
}

Result<OneShotReceiver<MergeResult>, MorvaneError> start_merge_operation(
    const std::shared_ptr<Inner>& inner, MergeOperation operation);

// Runs the merge policy over the committed and the uncommitted segments
// apart (never mixing them) and starts every candidate. Takes one opstamp
// each time, candidates or not.
void consider_merge_options(const std::shared_ptr<Inner>& inner) {
  const std::set<SegmentId> in_merge = inner->merge_operations->segments_in_merge();
  auto [committed, uncommitted] = inner->segment_manager.get_mergeable_segments(in_merge);
  const Opstamp current_opstamp = inner->stamper->stamp();
  std::vector<MergeOperation> operations;
  for (merger::MergeCandidate& candidate :
       inner->merge_policy->compute_merge_candidates(uncommitted)) {
    operations.emplace_back(inner->merge_operations, current_opstamp,
                            std::move(candidate.segment_ids));
  }
  const Opstamp committed_opstamp = [&] {
    std::lock_guard lock(inner->meta_mu);
    return inner->last_opstamp;
  }();
  for (merger::MergeCandidate& candidate :
       inner->merge_policy->compute_merge_candidates(committed)) {
    operations.emplace_back(inner->merge_operations, committed_opstamp,
                            std::move(candidate.segment_ids));
  }
  for (MergeOperation& operation : operations) {
    auto started = start_merge_operation(inner, std::move(operation));
    if (!started) {
      logger().warn("Starting the merge failed for the following reason. This is not fatal. {}",
                    started.error().to_string());
    }
  }
}

// The durable part of a commit: deletes applied and written, segments made
// committed, "meta.json" saved.
Result<void, MorvaneError> write_commit(const std::shared_ptr<Inner>& inner, Opstamp opstamp,
                                        std::optional<std::string> payload) {
  std::vector<SegmentEntry> entries = inner->segment_manager.segment_entries();
  for (SegmentEntry& entry : entries) MORVANE_TRY(advance_deletes(inner->index, entry, opstamp));
  inner->segment_manager.commit(std::move(entries));
  return save_metas(*inner, opstamp, std::move(payload));
}

// Commit task body.
Result<Opstamp, MorvaneError> commit(const std::shared_ptr<Inner>& inner, Opstamp opstamp,
                                     std::optional<std::string> payload) {
  if (auto failed = failed_sync_of(*inner)) return Err(std::move(*failed));
  MORVANE_TRY(stop_on_failed_sync(*inner, write_commit(inner, opstamp, std::move(payload))));
  collect_garbage(*inner);
  consider_merge_options(inner);
  return opstamp;
}

// On a merge thread: the merged segment's entry, or nothing when no live
// document is left.
Result<std::optional<SegmentEntry>, MorvaneError> merge(const Inner& inner,
                                                        const MergeOperation& operation,
                                                        std::vector<SegmentEntry> entries) {
  uint64_t num_docs = 0;
  for (const SegmentEntry& entry : entries) num_docs += entry.meta().num_docs();
  if (num_docs == 0) return std::optional<SegmentEntry>();

  const Segment merged_segment = inner.index.new_segment();
  for (SegmentEntry& entry : entries) {
    MORVANE_TRY(advance_deletes(inner.index, entry, operation.target_opstamp()));
  }
  std::vector<Segment> sources;
  uint64_t live_docs = 0;
  for (const SegmentEntry& entry : entries) {
    sources.push_back(inner.index.segment(entry.meta()));
    live_docs += entry.meta().num_docs();
  }
  // The deletes up to the target may have removed what was left.
  if (live_docs == 0) return std::optional<SegmentEntry>();
  MORVANE_ASSIGN_OR_RETURN(merger::IndexMerger index_merger,
                           merger::IndexMerger::open(inner.index.schema(), std::move(sources)));
  MORVANE_ASSIGN_OR_RETURN(indexer::SegmentSerializer serializer,
                           indexer::SegmentSerializer::for_segment(merged_segment));
  MORVANE_ASSIGN_OR_RETURN(const uint32_t max_doc, std::move(index_merger).write(std::move(serializer)));
  // The merged files are durable but no "meta.json" names them yet.
  kill_point("inside_merge");
  SegmentMeta meta = merged_segment.meta().with_max_doc(max_doc);
  return std::optional<SegmentEntry>(
      SegmentEntry(std::move(meta), entries.front().delete_cursor(), std::nullopt));
}

// End-of-merge task body, on the updater thread.
Result<std::optional<SegmentMeta>, MorvaneError> end_merge(const std::shared_ptr<Inner>& inner,
                                                           const MergeOperation& operation,
                                                           std::optional<SegmentEntry> entry) {
  logger().info("End merge {}", entry ? entry->meta().debug_string() : std::string("None"));
  const auto [committed_opstamp, committed_payload] = [&] {
    std::lock_guard lock(inner->meta_mu);
    return std::make_pair(inner->last_opstamp, inner->last_payload);
  }();
  if (entry) {
    const DeleteOperation* pending = entry->delete_cursor().get();
    if (pending != nullptr && pending->opstamp < committed_opstamp) {
      // Deletes were committed while the merge ran.
      auto advanced = advance_deletes(inner->index, *entry, committed_opstamp);
      if (!advanced) {
        logger().error("Merge of {} was cancelled (advancing deletes failed): {}",
                       ids_debug(operation.segment_ids()), advanced.error().to_string());
        return Err(std::move(advanced).error());
      }
    }
  }
  std::optional<SegmentMeta> merged_meta;
  if (entry) merged_meta = entry->meta();
  MORVANE_ASSIGN_OR_RETURN(const SegmentsStatus status,
                           inner->segment_manager.end_merge(operation.segment_ids(), std::move(entry)));
  if (status == SegmentsStatus::Committed) {
    MORVANE_TRY(stop_on_failed_sync(*inner, save_metas(*inner, committed_opstamp, committed_payload)));
  }
  consider_merge_options(inner);
  collect_garbage(*inner);
  sync_point(END_MERGE_SYNC_POINT);
  return merged_meta;
}

Result<OneShotReceiver<MergeResult>, MorvaneError> start_merge_operation(
    const std::shared_ptr<Inner>& inner, MergeOperation operation) {
  if (operation.segment_ids().empty()) {
    return Err(MorvaneError(MorvaneError::InternalError{"Segment_ids cannot be empty."}));
  }
  MORVANE_ASSIGN_OR_RETURN(std::vector<SegmentEntry> entries,
                           inner->segment_manager.start_merge(operation.segment_ids()));
  logger().info("Starting merge  - {}", ids_debug(operation.segment_ids()));
  auto [sender, receiver] = one_shot<MergeResult>();
  std::weak_ptr<Inner> weak = inner;
  inner->merge_pool.submit([weak, operation = std::move(operation), entries = std::move(entries),
                            sender = std::move(sender)]() mutable {
    std::shared_ptr<Inner> inner = weak.lock();
    if (inner == nullptr) return;
    Result<std::optional<SegmentEntry>, MorvaneError> merged = std::optional<SegmentEntry>();
    try {
      merged = stop_on_failed_sync(*inner, merge(*inner, operation, std::move(entries)));
    } catch (const std::exception& e) {
      logger().error("Merge thread panicked: {}", e.what());
      sender.send(Err(MorvaneError(MorvaneError::SystemError{std::string("Merge thread panicked: ") + e.what()})));
      return;
    } catch (...) {
      sender.send(Err(MorvaneError(MorvaneError::SystemError{"Merge thread panicked: UNKNOWN"})));
      return;
    }
    if (!merged) {
      logger().warn("Merge of {} was cancelled: {}", ids_debug(operation.segment_ids()),
                    merged.error().to_string());
      return;
    }
    // Ending the merge is a task of the updater thread; it answers the
    // waiter. Refused once the updater is killed.
    std::shared_ptr<Inner> strong = inner;
    auto ended = schedule_task<std::optional<SegmentMeta>>(
        inner, [strong, operation, entry = std::move(*merged)]() mutable {
          return end_merge(strong, operation, std::move(entry));
        });
    if (!ended) return;
    sync_point(END_MERGE_QUEUED_SYNC_POINT);
    std::optional<MergeResult> result = ended->wait();
    if (result) sender.send(std::move(*result));
  });
  return std::move(receiver);
}

}  // namespace

bool is_failed_sync(const MorvaneError& error) {
  if (const auto* io = error.get_if<MorvaneError::IoError>()) {
    return morvane::is_failed_sync(io->error.get());
  }
  // Creating a file rewrites the list of managed files, whose sync may fail.
  if (const auto* open = error.get_if<MorvaneError::OpenWriteError>()) {
    const auto* io = open->error.get_if<OpenWriteError::IoError>();
    return io != nullptr && morvane::is_failed_sync(io->io_error.get());
  }
  return false;
}

MorvaneError merge_failed_error() {
  return MorvaneError(MorvaneError::SystemError{"Merge operation failed."});
}

Result<SegmentUpdater, MorvaneError> SegmentUpdater::create(
    Index index, const IndexMeta& meta, std::shared_ptr<OpstampCounter> stamper,
    const DeleteCursor& delete_cursor, std::shared_ptr<const merger::MergePolicy> merge_policy) {
  std::vector<SegmentEntry> committed;
  for (const SegmentMeta& segment : meta.segments) {
    committed.emplace_back(segment, delete_cursor, std::nullopt);
  }
  auto inner = std::make_shared<Inner>(std::move(index), std::move(committed),
                                       std::move(merge_policy), std::move(stamper), meta.opstamp,
                                       meta.payload);
  auto on_task_panic = [](const std::string& what) {
    logger().error("segment updater task panicked: {}", what);
  };
  MORVANE_TRY(inner->updater_pool.start({"segment_updater"}, on_task_panic,
                                        "Failed to spawn segment updater thread"));
  std::vector<std::string> names;
  for (size_t i = 0; i < NUM_MERGE_THREADS; ++i) names.push_back("merge_thread_" + std::to_string(i));
  auto started = inner->merge_pool.start(
      std::move(names), [](const std::string&) { logger().error("uncaught merge panic"); },
      "Failed to spawn segment merging thread");
  if (!started) {
    inner->updater_pool.shutdown();
    return Err(std::move(started).error());
  }
  return SegmentUpdater(std::move(inner));
}

bool SegmentUpdater::is_alive() const { return inner_->alive.load(); }

std::optional<MorvaneError> SegmentUpdater::failed_sync() const { return failed_sync_of(*inner_); }

void SegmentUpdater::kill() const { inner_->alive.store(false); }

void SegmentUpdater::shutdown() const {
  kill();
  // The merge threads first: a running merge may still wait for its end
  // task, which the updater thread answers (or drops) meanwhile.
  inner_->merge_pool.shutdown();
  inner_->updater_pool.shutdown();
}

Result<void, MorvaneError> SegmentUpdater::schedule_add_segment(SegmentEntry entry) const {
  if (auto failed = failed_sync_of(*inner_)) return Err(std::move(*failed));
  std::shared_ptr<Inner> inner = inner_;
  MORVANE_ASSIGN_OR_RETURN(auto receiver,
                           schedule_task<bool>(inner_, [inner, entry = std::move(entry)]() mutable
                                               -> Result<bool, MorvaneError> {
                             inner->segment_manager.add_segment(std::move(entry));
                             consider_merge_options(inner);
                             return true;
                           }));
  MORVANE_TRY(wait_for(std::move(receiver)));
  return Ok();
}

Result<Opstamp, MorvaneError> SegmentUpdater::schedule_commit(
    Opstamp opstamp, std::optional<std::string> payload) const {
  if (auto failed = failed_sync_of(*inner_)) return Err(std::move(*failed));
  std::shared_ptr<Inner> inner = inner_;
  MORVANE_ASSIGN_OR_RETURN(auto receiver,
                           schedule_task<Opstamp>(inner_, [inner, opstamp,
                                                           payload = std::move(payload)]() mutable {
                             return commit(inner, opstamp, std::move(payload));
                           }));
  return wait_for(std::move(receiver));
}

Result<OneShotReceiver<MergeResult>, MorvaneError> SegmentUpdater::start_merge(
    std::vector<SegmentId> segment_ids, Opstamp target_opstamp) const {
  return start_merge_operation(
      inner_, MergeOperation(inner_->merge_operations, target_opstamp, std::move(segment_ids)));
}

void SegmentUpdater::wait_merging_threads() const { inner_->merge_operations->wait_until_none_live(); }

std::vector<SegmentMeta> SegmentUpdater::committed_segment_metas() const {
  return inner_->segment_manager.committed_segment_metas();
}

std::vector<SegmentMeta> SegmentUpdater::uncommitted_segment_metas() const {
  return inner_->segment_manager.uncommitted_segment_metas();
}

Opstamp SegmentUpdater::last_saved_opstamp() const {
  std::lock_guard lock(inner_->meta_mu);
  return inner_->last_opstamp;
}

}  // namespace morvane::writer
