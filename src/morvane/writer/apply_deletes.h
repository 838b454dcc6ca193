// Applying the delete queue to segments.
//
// compute_deleted_bitset runs the pending operations of a cursor over one
// opened segment; advance_deletes brings a segment entry's deletes up to an
// opstamp and writes its new ".del" file. Whether a document is deleted is
// decided by comparing opstamps (a delete never removes a document stamped
// after it), never by positions in the queue or in the segment.
//
// Called by one thread at a time per entry (the updater thread, a merge
// thread, or an indexing worker for its own new segment).
#pragma once

#include <cstdint>
#include <span>

#include "morvane/common/bit_set.h"
#include "morvane/common/result.h"
#include "morvane/error/morvane_error.h"
#include "morvane/index/segment.h"
#include "morvane/reader/segment_reader.h"
#include "morvane/writer/delete_queue.h"
#include "morvane/writer/segment_entry.h"

namespace morvane::writer {

// For each operation of `cursor` with opstamp up to `target_opstamp`, in
// order, clears in `alive` every document of `reader` that the operation's
// weight matches and that is older than the operation, then advances the
// cursor past it. `doc_opstamps` gives each document's opstamp by doc id
// (a segment being built); empty means every document is older than any
// pending operation (an existing segment). Returns whether any operation
// was applied. Requires: alive.max_value() == reader.max_doc(), and
// doc_opstamps empty or of that length. Failures: the weights' scorer errors
// (the cursor then stands on the failing operation).
Result<bool, MorvaneError> compute_deleted_bitset(BitSet& alive, const SegmentReader& reader,
                                                  DeleteCursor& cursor,
                                                  std::span<const Opstamp> doc_opstamps,
                                                  Opstamp target_opstamp);

// Brings `entry` up to `target_opstamp`: does nothing when its delete
// opstamp already equals the target or when it has neither in-memory
// deletes nor a pending operation; otherwise opens the segment, starts from
// the in-memory alive set (or all alive), applies the pending operations up
// to the target, keeps what the current ".del" file deletes, and, when more
// documents are deleted than the meta records, writes (and terminates, so
// it is durable) a new ".del" file named after the target and gives the
// entry the new meta. The in-memory set is dropped once written. Failures:
// opening the segment, the weights' errors, writing the file (the entry is
// then unchanged apart from its cursor).
Result<void, MorvaneError> advance_deletes(const Index& index, SegmentEntry& entry,
                                           Opstamp target_opstamp);

// Writes `alive` as the ".del" file of `segment` (whose meta names the
// file) and terminates it.
Result<void, MorvaneError> write_alive_bitset(const Segment& segment, const BitSet& alive);

}  // namespace morvane::writer
