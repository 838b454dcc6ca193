/*
 * Tracks the segments of a writer in two registers, committed and uncommitted, behind a
 * reader-writer mutex. Queries take the shared lock, while add_segment, commit and end_merge take
 * the exclusive lock. A merge's ids must all lie in one register. start_merge copies their entries
 * out under the shared lock, and end_merge later checks again where they lie, removes them from
 * that register and adds the merged entry to it.
 */
#include "morvane/writer/segment_manager.h"

#include <mutex>

#include "morvane/common/log.h"
#include "morvane/writer/merge_operation.h"

namespace morvane::writer {
namespace {

spdlog::logger& logger() { return log::get("morvane::writer::segment_manager"); }

std::vector<SegmentId> to_vector(std::span<const SegmentId> ids) {
  return std::vector<SegmentId>(ids.begin(), ids.end());
}

}  // namespace

std::optional<SegmentsStatus> SegmentManager::status_locked(std::span<const SegmentId> ids) const {
  // Uncommitted is tested first, so ids found in both registers count as Uncommitted. Ids split
  // across the two registers, or missing from both, give nothing after the warning.
  if (uncommitted_.contains_all(ids)) return SegmentsStatus::Uncommitted;
  if (committed_.contains_all(ids)) return SegmentsStatus::Committed;
  logger().warn("segment_ids: {}, committed_ids: {}, uncommitted_ids {}", ids_debug(to_vector(ids)),
                ids_debug(committed_.ids()), ids_debug(uncommitted_.ids()));
  return std::nullopt;
}

std::optional<SegmentsStatus> SegmentManager::segments_status(std::span<const SegmentId> ids) const {
  std::shared_lock lock(mu_);
  return status_locked(ids);
}

std::pair<std::vector<SegmentMeta>, std::vector<SegmentMeta>> SegmentManager::get_mergeable_segments(
    const std::set<SegmentId>& in_merge) const {
  std::shared_lock lock(mu_);
  std::pair<std::vector<SegmentMeta>, std::vector<SegmentMeta>> out;
  // Committed metas fill the first vector and uncommitted metas the second, leaving out every id
  // in in_merge. Elements are moved out of the vector that metas() returns.
  for (SegmentMeta& meta : committed_.metas()) {
    if (in_merge.count(meta.id()) == 0) out.first.push_back(std::move(meta));
  }
  for (SegmentMeta& meta : uncommitted_.metas()) {
    if (in_merge.count(meta.id()) == 0) out.second.push_back(std::move(meta));
  }
  return out;
}

std::vector<SegmentEntry> SegmentManager::segment_entries() const {
  std::shared_lock lock(mu_);
  // The result lists committed entries first, then uncommitted ones, as copies.
  std::vector<SegmentEntry> out = committed_.entries();
  for (SegmentEntry& entry : uncommitted_.entries()) out.push_back(std::move(entry));
  return out;
}

std::vector<SegmentMeta> SegmentManager::committed_segment_metas() const {
  std::shared_lock lock(mu_);
  return committed_.metas();
}

std::vector<SegmentMeta> SegmentManager::uncommitted_segment_metas() const {
  std::shared_lock lock(mu_);
  return uncommitted_.metas();
}

void SegmentManager::add_segment(SegmentEntry entry) {
  std::unique_lock lock(mu_);
  uncommitted_.add(std::move(entry));
}

void SegmentManager::commit(std::vector<SegmentEntry> entries) {
  std::unique_lock lock(mu_);
  // Committing replaces the committed register with exactly these entries and empties the
  // uncommitted register, so any earlier entry not passed in is dropped.
  committed_ = SegmentRegister(std::move(entries));
  uncommitted_.clear();
}

Result<std::vector<SegmentEntry>, MorvaneError> SegmentManager::start_merge(
    std::span<const SegmentId> ids) const {
  // Only the shared lock is held and the entries are copies, so the registers may change before
  // end_merge; end_merge therefore checks status again.
  std::shared_lock lock(mu_);
  const SegmentRegister* source = nullptr;
  if (uncommitted_.contains_all(ids)) {
    source = &uncommitted_;
  } else if (committed_.contains_all(ids)) {
    source = &committed_;
  } else {
    return Err(MorvaneError(MorvaneError::InvalidArgument{
        "Merge operation sent for segments that are not all uncommitted or committed."}));
  }
  std::vector<SegmentEntry> out;
  out.reserve(ids.size());
  // Dereferencing get() relies on the contains_all check made under this same lock.
  for (const SegmentId& id : ids) out.push_back(*source->get(id));
  return out;
}

Result<SegmentsStatus, MorvaneError> SegmentManager::end_merge(
    std::span<const SegmentId> ids, std::optional<SegmentEntry> after_merge) {
  std::unique_lock lock(mu_);
  // The status is computed again under the exclusive lock, because a commit between start_merge
  // and end_merge may have moved or dropped the ids.
  const std::optional<SegmentsStatus> status = status_locked(ids);
  if (!status) {
    logger().warn("couldn't find segment in SegmentManager");
    return Err(MorvaneError(MorvaneError::InvalidArgument{
        "The segments that were merged could not be found in the SegmentManager. This is not "
        "necessarily a bug, and can happen after a rollback for instance."}));
  }
  SegmentRegister& target = *status == SegmentsStatus::Uncommitted ? uncommitted_ : committed_;
  // The merged ids leave the register they were found in, and the result joins that same register.
  // Without after_merge, the ids are only removed.
  for (const SegmentId& id : ids) target.remove(id);
  if (after_merge) target.add(std::move(*after_merge));
  return *status;
}

}  // namespace morvane::writer
