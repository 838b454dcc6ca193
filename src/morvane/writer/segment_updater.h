// SegmentUpdater: the single place where the set of segments of an index
// changes. It takes finished segments from the indexing workers, turns them
// into commits (deletes applied, "meta.json" written, unused files
// collected) and merges segments in the background as its merge policy
// asks.
//
// Every task that changes the registers or the metadata runs on one thread,
// "segment_updater", strictly in submission order; merges run on up to 4
// threads "merge_thread_0".."merge_thread_3" and come back to the updater
// thread only to end. These threads start with the first task and end after
// a while without one. A SegmentUpdater value is a cheap handle (copies share the
// updater); every method may be called from any thread, except shutdown(),
// which the owner (the index writer) calls once, from a thread that is not
// one of the updater's, before the last handle goes.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "morvane/common/result.h"
#include "morvane/error/morvane_error.h"
#include "morvane/index/index.h"
#include "morvane/index/index_meta.h"
#include "morvane/merger/merge_policy.h"
#include "morvane/writer/delete_queue.h"
#include "morvane/writer/merge_operation.h"
#include "morvane/writer/one_shot.h"
#include "morvane/writer/opstamp_counter.h"
#include "morvane/writer/segment_entry.h"

namespace morvane::writer {

// Passed each time a merge has replaced its sources.
inline constexpr std::string_view END_MERGE_SYNC_POINT = "SegmentUpdater::end_merge done";
// Reached on a merge thread once the merge's end task is queued.
inline constexpr std::string_view END_MERGE_QUEUED_SYNC_POINT = "SegmentUpdater::end_merge queued";

// The result of a merge: the new segment's meta, or nothing when every
// document of the sources was deleted.
using MergeResult = Result<std::optional<SegmentMeta>, MorvaneError>;

class SegmentUpdater {
 public:
  // Starts the threads and loads the committed segments of `meta` (each
  // entry gets a copy of `delete_cursor`). Failures: SystemError "Failed to
  // spawn segment updater thread" / "Failed to spawn segment merging
  // thread".
  static Result<SegmentUpdater, MorvaneError> create(
      Index index, const IndexMeta& meta, std::shared_ptr<OpstampCounter> stamper,
      const DeleteCursor& delete_cursor, std::shared_ptr<const merger::MergePolicy> merge_policy);

  bool is_alive() const;
  // The failed file or directory sync that ended the updater, if one did.
  // Such a failure (in a commit, a merge or the metadata a merge saves)
  // kills the updater like kill(): the segment whose sync failed is never
  // committed, and schedule_add_segment and schedule_commit report this
  // error from then on.
  std::optional<MorvaneError> failed_sync() const;
  // Refuses every later task; metadata is no longer saved.
  void kill() const;
  // Kills, drops queued tasks and merges, waits for the running ones and
  // joins every thread.
  void shutdown() const;

  // Adds `entry` to the uncommitted segments, then considers merges; waits
  // for the task. Failures: SystemError "Segment updater killed"; a lost
  // task.
  Result<void, MorvaneError> schedule_add_segment(SegmentEntry entry) const;
  // Commits: applies deletes up to `opstamp` to every segment, makes every
  // segment committed, saves the metadata with `opstamp` and `payload`,
  // collects garbage and considers merges; waits and returns `opstamp`.
  // Failures: the killed or lost-task errors; applying deletes or saving
  // the metadata (the registers may already have changed); a failed sync,
  // then and in every later commit (see failed_sync()).
  Result<Opstamp, MorvaneError> schedule_commit(Opstamp opstamp,
                                                std::optional<std::string> payload) const;
  // Starts merging `segment_ids` now with `target_opstamp` (the opstamp up
  // to which deletes are applied to the sources); the receiver gets the
  // result, or nothing when the merge failed or was refused (SystemError
  // "Merge operation failed." for whoever maps it). Failures: InternalError
  // "Segment_ids cannot be empty."; InvalidArgument when the ids are not all
  // in one register.
  Result<OneShotReceiver<MergeResult>, MorvaneError> start_merge(
      std::vector<SegmentId> segment_ids, Opstamp target_opstamp) const;
  // Waits until no merge is running or queued.
  void wait_merging_threads() const;

  // Snapshots, for the writer and for tests.
  std::vector<SegmentMeta> committed_segment_metas() const;
  std::vector<SegmentMeta> uncommitted_segment_metas() const;
  // The opstamp of the last saved metadata.
  Opstamp last_saved_opstamp() const;

  struct Inner;

 private:
  explicit SegmentUpdater(std::shared_ptr<Inner> inner) : inner_(std::move(inner)) {}
  std::shared_ptr<Inner> inner_;
};

// Whether `error` is a failed file or directory sync (failed_sync_error).
bool is_failed_sync(const MorvaneError& error);

// "Merge operation failed.", what a merge waiter gets when no result came.
MorvaneError merge_failed_error();

}  // namespace morvane::writer
