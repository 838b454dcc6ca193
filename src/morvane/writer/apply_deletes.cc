/*
 * Applies queued delete operations to segments. compute_deleted_bitset walks a DeleteCursor up to
 * a target opstamp and clears matched documents in an alive BitSet. advance_deletes builds that
 * set from the entry's in-memory deletes and the segment's ".del" file, runs the cursor on a copy,
 * and writes a new ".del" file only when the count of deleted documents grew. write_alive_bitset
 * does the write, replacing a leftover uncommitted file of the same name.
 */
#include "morvane/writer/apply_deletes.h"

#include <utility>

#include "morvane/common/check.h"
#include "morvane/common/log.h"

namespace morvane::writer {

Result<bool, MorvaneError> compute_deleted_bitset(BitSet& alive, const SegmentReader& reader,
                                                  DeleteCursor& cursor,
                                                  std::span<const Opstamp> doc_opstamps,
                                                  Opstamp target_opstamp) {
  MORVANE_CHECK(alive.max_value() == reader.max_doc(),
                "assertion failed: alive_bitset.max_value() == segment_reader.max_doc()");
  MORVANE_CHECK(doc_opstamps.empty() || doc_opstamps.size() == reader.max_doc(),
                "assertion failed: doc_opstamps.len() == segment_reader.max_doc()");
  bool applied = false;
  while (const DeleteOperation* op = cursor.get()) {
    // Operations past the target are left for a later call; the cursor stays on the first of them.
    if (op->opstamp > target_opstamp) break;
    const Opstamp delete_opstamp = op->opstamp;
    if (doc_opstamps.empty()) {
      MORVANE_TRY(op->target->for_each_no_score(reader, [&](std::span<const DocId> docs) {
        // With no per-document stamps, every matched document is removed.
        for (const DocId doc : docs) alive.remove(doc);
      }));
    } else {
      MORVANE_TRY(op->target->for_each_no_score(reader, [&](std::span<const DocId> docs) {
        for (const DocId doc : docs) {
          // For example, with a delete stamped 9, a document stamped 7 is removed and one stamped
          // 12 is kept.
          if (doc_opstamps[doc] < delete_opstamp) alive.remove(doc);
        }
      }));
    }
    // The cursor moves only after the operation succeeds. On error, MORVANE_TRY returns with the
    // cursor still on the failing operation.
    applied = true;
    cursor.advance();
  }
  return applied;
}

Result<void, MorvaneError> write_alive_bitset(const Segment& segment, const BitSet& alive) {
  auto opened = segment.open_write(SegmentComponent::Delete);
  if (!opened && std::holds_alternative<OpenWriteError::FileAlreadyExists>(opened.error().variant())) {
    // Opstamps are unique within a writer, but a writer that crashed (or
    // was dropped) after writing a delete file and before committing it
    // leaves a file that a later writer, counting again from the last
    // commit, names the same. No commit refers to it: replace it.
    const std::string path = segment.relative_path(SegmentComponent::Delete);
    log::get("morvane::writer::apply_deletes").warn("Replacing the uncommitted delete file {}", path);
    auto removed = segment.index().directory().delete_file(path);
    // A delete failure other than an I/O error falls through to the second open, whose own error
    // is then returned.
    if (!removed) {
      if (const auto* io = std::get_if<DeleteError::IoError>(&removed.error().variant())) {
        return Err(MorvaneError(io->io_error));
      }
    }
    opened = segment.open_write(SegmentComponent::Delete);
  }
  // If the second open also fails, its error is returned here.
  MORVANE_ASSIGN_OR_RETURN(WritePtr write, std::move(opened));
  MORVANE_TRY(alive.serialize(*write));
  MORVANE_TRY(std::move(*write).terminate());
  return Ok();
}

Result<void, MorvaneError> advance_deletes(const Index& index, SegmentEntry& entry,
                                           Opstamp target_opstamp) {
  // The entry is already at the target, so there is nothing to apply or write.
  if (entry.meta().delete_opstamp() == target_opstamp) return Ok();
  // There are no in-memory deletes and no pending operation, so the current ".del" file already
  // says everything.
  if (!entry.alive_bitset() && entry.delete_cursor().get() == nullptr) return Ok();

  const Segment segment = index.segment(entry.meta());
  MORVANE_ASSIGN_OR_RETURN(std::shared_ptr<const SegmentReader> reader,
                           SegmentReader::open(segment));
  const uint32_t max_doc = reader->max_doc();
  BitSet alive;
  // Starts from the in-memory set and also clears every document the existing ".del" file deletes,
  // so neither source is lost.
  if (entry.alive_bitset()) {
    alive = *entry.alive_bitset();
    if (reader->alive_bitset()) {
      for (DocId doc = 0; doc < max_doc; ++doc) {
        if (reader->is_deleted(doc)) alive.remove(doc);
      }
    }
  } else if (reader->alive_bitset()) {
    alive = BitSet::from_read_only(reader->alive_bitset()->bitset());
  } else {
    // The segment has no deletes yet: every document up to max_doc starts alive.
    alive = BitSet::with_max_value_and_full(max_doc);
  }

  // The cursor is advanced on a copy so that a failure leaves the entry as
  // it was.
  DeleteCursor cursor = entry.delete_cursor();
  // Passes an empty span because an existing segment's documents are all older than any pending
  // operation.
  MORVANE_TRY(compute_deleted_bitset(alive, *reader, cursor, {}, target_opstamp));

  // For example, max_doc 100 with 93 alive gives 7 deleted. If the meta records 5, a new file is
  // written; if it records 7, nothing is written.
  const uint32_t num_deleted = max_doc - static_cast<uint32_t>(alive.len());
  // When no more documents are deleted, no file is written and the meta is not changed, but the
  // cursor still advances below.
  if (num_deleted > entry.meta().num_deleted_docs()) {
    const Segment with_deletes = segment.with_delete_meta(num_deleted, target_opstamp);
    MORVANE_TRY(write_alive_bitset(with_deletes, alive));
    entry.set_meta(with_deletes.meta());
    entry.clear_alive_bitset();
  }
  // The advanced cursor is stored only after every step above succeeded.
  entry.delete_cursor() = std::move(cursor);
  return Ok();
}

}  // namespace morvane::writer
