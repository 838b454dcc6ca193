// SegmentEntry: what the segment updater knows of one segment: its meta,
// the deletes computed in memory while it was built and not yet written
// (an alive bitset), and its own cursor in the writer's delete queue.
//
// A value owned by one register (or one merge) at a time; not synchronized.
#pragma once

#include <optional>
#include <utility>

#include "morvane/common/bit_set.h"
#include "morvane/index/segment_meta.h"
#include "morvane/writer/delete_queue.h"

namespace morvane::writer {

class SegmentEntry {
 public:
  SegmentEntry(SegmentMeta meta, DeleteCursor delete_cursor, std::optional<BitSet> alive_bitset)
      : meta_(std::move(meta)),
        alive_bitset_(std::move(alive_bitset)),
        delete_cursor_(std::move(delete_cursor)) {}

  const SegmentMeta& meta() const { return meta_; }
  const SegmentId& segment_id() const { return meta_.id(); }
  void set_meta(SegmentMeta meta) { meta_ = std::move(meta); }

  // Deletes computed in memory (a set bit means alive), or nothing.
  const std::optional<BitSet>& alive_bitset() const { return alive_bitset_; }
  void clear_alive_bitset() { alive_bitset_.reset(); }

  DeleteCursor& delete_cursor() { return delete_cursor_; }
  const DeleteCursor& delete_cursor() const { return delete_cursor_; }

 private:
  SegmentMeta meta_;
  std::optional<BitSet> alive_bitset_;
  DeleteCursor delete_cursor_;
};

}  // namespace morvane::writer
