// Tests: deleting documents of a written segment by hand, the way a commit
// does: a ".del" file that leaves the given documents dead.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <set>

#include "morvane/common/bit_set.h"
#include "morvane/index/index.h"
#include "morvane/index/segment.h"
#include "morvane/index/segment_meta.h"

namespace morvane::testing {

// Writes the ".del" file of `meta`'s segment that leaves `deleted` dead and
// returns the meta recording it (with `opstamp` as the delete opstamp).
inline SegmentMeta write_delete_file(const Index& index, const SegmentMeta& meta,
                                     const std::set<DocId>& deleted, Opstamp opstamp) {
  BitSet alive = BitSet::with_max_value_and_full(meta.max_doc());
  for (DocId doc : deleted) alive.remove(doc);
  Segment segment =
      index.segment(meta).with_delete_meta(static_cast<uint32_t>(deleted.size()), opstamp);
  WritePtr write = segment.open_write(SegmentComponent::Delete).value();
  EXPECT_TRUE(alive.serialize(*write).has_value());
  EXPECT_TRUE(std::move(*write).terminate().has_value());
  return segment.meta();
}

}  // namespace morvane::testing
